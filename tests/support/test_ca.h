// A certificate authority made at test time with the openssl command, and
// server certificates it signs, for TLS peers on loopback.
#pragma once

#include <string>
#include <vector>

namespace quorlex::testing {

struct ServerCert {
  std::string cert;  // PEM chain: the server certificate, then the CA
  std::string key;   // PEM private key
};

class TestCA {
 public:
  // Creates the CA under dir. Fails the calling test when openssl fails.
  explicit TestCA(std::string dir);
  const std::string& ca_file() const { return ca_cert_; }
  // A certificate for these subject alternative names ("DNS:localhost", "IP:127.0.0.1").
  ServerCert Issue(const std::string& name, const std::vector<std::string>& alt_names);
  // A self-signed certificate no CA vouches for.
  ServerCert SelfSigned(const std::string& name, const std::vector<std::string>& alt_names);

 private:
  std::string dir_;
  std::string ca_cert_, ca_key_;
};

}  // namespace quorlex::testing
