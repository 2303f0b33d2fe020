/*
 * Makes keys and certificates for TLS tests by running the openssl command and waiting for it. The
 * constructor must come first, as Issue() signs with the CA files it wrote; SelfSigned() does
 * without them. All files lie in the given folder under the certificate's name, so using a name
 * twice overwrites the earlier files.
 */
#include "tests/support/test_ca.h"

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/process.h"

namespace quorlex::testing {
namespace {

namespace process = platform::process;

// Returns void because ASSERT_* needs that. A failed assertion leaves only this helper: the test
// is marked as failed, but the caller goes on.
void OpenSSL(std::vector<std::string> args) {
  std::string openssl = process::LookPath("openssl");
  ASSERT_FALSE(openssl.empty()) << "openssl is not on the search path";
  std::string err;
  auto p = process::Process::Start({.Path = openssl, .Args = std::move(args),
                                    .StderrSink = [&](std::string_view b) { err.append(b); }});
  ASSERT_TRUE(p) << p.error().message();
  auto status = (*p)->Wait();
  ASSERT_TRUE(status.Success()) << "openssl: " << status.String() << ": " << err;
}

// Two names "DNS:a" and "DNS:b" give "subjectAltName=DNS:a,DNS:b", a form that both the extension
// file and -addext accept.
std::string AltNames(const std::vector<std::string>& names) { return "subjectAltName=" + base::Join(names, ","); }

}  // namespace

TestCA::TestCA(std::string dir) : dir_(std::move(dir)) {
  ca_cert_ = base::JoinPath(dir_, "ca.pem");
  ca_key_ = base::JoinPath(dir_, "ca.key");
  OpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=Quorlex Test CA", "-keyout", ca_key_, "-out", ca_cert_});
}

ServerCert TestCA::Issue(const std::string& name, const std::vector<std::string>& alt_names) {
  ServerCert out{base::JoinPath(dir_, name + ".pem"), base::JoinPath(dir_, name + ".key")};
  std::string csr = base::JoinPath(dir_, name + ".csr");
  std::string ext = base::JoinPath(dir_, name + ".ext");
  std::string leaf = base::JoinPath(dir_, name + ".leaf.pem");
  // The names go in at signing time through this file, as the request made below does not carry
  // them.
  EXPECT_TRUE(base::WriteFile(ext, AltNames(alt_names) + "\n"));
  OpenSSL({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + name,
           "-keyout", out.key, "-out", csr});
  OpenSSL({"x509", "-req", "-in", csr, "-CA", ca_cert_, "-CAkey", ca_key_, "-CAcreateserial", "-days", "2",
           "-extfile", ext, "-out", leaf});
  auto leaf_pem = base::ReadFile(leaf);
  auto ca_pem = base::ReadFile(ca_cert_);
  EXPECT_TRUE(leaf_pem && ca_pem);
  // The server's own certificate has to come first in a TLS chain file, with its issuer after it.
  EXPECT_TRUE(base::WriteFile(out.cert, *leaf_pem + *ca_pem));
  return out;
}

ServerCert TestCA::SelfSigned(const std::string& name, const std::vector<std::string>& alt_names) {
  ServerCert out{base::JoinPath(dir_, name + ".pem"), base::JoinPath(dir_, name + ".key")};
  OpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=" + name, "-addext", AltNames(alt_names), "-keyout", out.key, "-out", out.cert});
  return out;
}

}  // namespace quorlex::testing
