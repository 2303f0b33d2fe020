// Over TLS against Node's HTTP/2 server: h2 chosen by ALPN, streams sharing
// one connection, one cancelled without disturbing the others, multipart,
// certificate checks, and the same through a CONNECT proxy.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "internal/base/chan.h"
#include "internal/base/lines.h"
#include "internal/base/text.h"
#include "internal/platform/http/http.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/process.h"
#include "tests/peers/proxy/proxy_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace quorlex::platform::http {
namespace {

using namespace std::chrono_literals;
namespace process = platform::process;

// The Node peer as a child process; what it prints is read on a thread of
// its own, so a test waits for a line with a time limit.
class H2Peer {
 public:
  explicit H2Peer(const testing::ServerCert& cert) {
    std::string node = process::LookPath("node");
    if (node.empty()) return;
    auto p = process::Process::Start({.Path = node,
                                      .Args = {std::string(QUORLEX_SOURCE_DIR) + "/tests/peers/h2/h2_peer.js",
                                               cert.cert, cert.key},
                                      .Stdin = process::Stdio::kPipe,
                                      .Stdout = process::Stdio::kPipe});
    if (!p) return;
    proc_ = *p;
    reader_ = std::thread([this, out = proc_->Stdout()] {
      base::LineReader lines([out](char* b, size_t n) { return out->Read(b, n); }, 4096);
      for (;;) {
        auto l = lines.ReadLine();
        if (!l || !*l) break;
        lines_.Send(**l);
      }
      lines_.Close();
    });
    auto first = NextLine(20s);
    if (first.starts_with("port ")) port_ = std::stoi(first.substr(5));
  }
  ~H2Peer() {
    if (!proc_) return;
    (void)proc_->Stdin()->Close();
    if (!proc_->WaitFor(5s)) (void)proc_->Kill();
    proc_->Wait();
    reader_.join();
  }
  int port() const { return port_; }
  std::string URL(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
  // The next line the server printed, or "" when none came in time.
  std::string NextLine(base::Duration limit = 10s) { return lines_.RecvFor(limit).value_or(""); }

 private:
  std::shared_ptr<process::Process> proc_;
  base::Chan<std::string> lines_{64};
  std::thread reader_;
  int port_ = 0;
};

class H2Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new testing::TempDir();
    ca_ = new testing::TestCA(tmp_->path());
    cert_ = new testing::ServerCert(ca_->Issue("h2", {"DNS:localhost", "IP:127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete cert_;
    delete ca_;
    delete tmp_;
  }
  void SetUp() override {
    peer_ = std::make_unique<H2Peer>(*cert_);
    ASSERT_NE(peer_->port(), 0) << "the Node HTTP/2 peer did not start";
    auto t = std::make_shared<Transport>();
    t->CAFile = ca_->ca_file();
    transport_ = t;
  }
  Client TrustingClient() { return Client{transport_}; }

  static testing::TempDir* tmp_;
  static testing::TestCA* ca_;
  static testing::ServerCert* cert_;
  std::unique_ptr<H2Peer> peer_;
  std::shared_ptr<const Transport> transport_;
};
testing::TempDir* H2Test::tmp_ = nullptr;
testing::TestCA* H2Test::ca_ = nullptr;
testing::ServerCert* H2Test::cert_ = nullptr;

std::vector<std::string> Events(Response& resp) {
  std::vector<std::string> out;
  base::LineReader lines(resp, 1 << 20);
  for (;;) {
    auto l = lines.ReadLine();
    if (!l || !*l) break;
    if ((*l)->starts_with("data: ")) out.push_back((*l)->substr(6));
  }
  return out;
}

TEST_F(H2Test, ChoosesHTTP2WhenTheServerOffersIt) {
  auto resp = TrustingClient().Do(base::Context(), Request{.URL = peer_->URL("/proto")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->ProtoMajor, 2);
  EXPECT_EQ(resp->Status, "200 OK");
  EXPECT_EQ(*resp->ReadAll(100), "http/2.0");
}

TEST_F(H2Test, RefusesACertificateItDoesNotTrust) {
  auto resp = Client{std::make_shared<Transport>()}.Do(base::Context(), Request{.URL = peer_->URL("/proto")});
  ASSERT_FALSE(resp);
  EXPECT_FALSE(base::IsCancelled(resp.error()));
  // The name must match too: the certificate names localhost and 127.0.0.1 only.
  auto t = std::make_shared<Transport>(*transport_);
  t->Resolve = {"api.quorlex.test:" + std::to_string(peer_->port()) + ":127.0.0.1"};
  auto wrong_name = Client{t}.Do(
      base::Context(), Request{.URL = "https://api.quorlex.test:" + std::to_string(peer_->port()) + "/proto"});
  EXPECT_FALSE(wrong_name);
}

TEST_F(H2Test, ConcurrentStreamsAndOneCancelledAmongThem) {
  Client client = TrustingClient();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::thread hanging([&, ctx = ctx] {
    auto resp = client.Do(ctx, Request{.URL = peer_->URL("/hang")});
    ASSERT_FALSE(resp);
    EXPECT_TRUE(base::IsCancelled(resp.error()));
  });
  ASSERT_EQ(peer_->NextLine(), "open /hang");
  std::mutex mu;
  std::vector<std::vector<std::string>> results;
  std::vector<std::thread> streams;
  for (int i = 0; i < 3; ++i) {
    streams.emplace_back([&] {
      auto resp = client.Do(base::Context(), Request{.URL = peer_->URL("/sse")});
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ(resp->ProtoMajor, 2);
      auto ev = Events(*resp);
      std::lock_guard lock(mu);
      results.push_back(ev);
    });
  }
  cancel();
  hanging.join();
  for (auto& t : streams) t.join();
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_EQ(r, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(peer_->NextLine(), "closed /hang") << "the cancelled stream was not reset";
}

TEST_F(H2Test, MultipartOverHTTP2) {
  MultipartForm form;
  std::string wav(50000, '\x07');
  form.AddFile("file", "segment.wav", wav, "audio/wav").AddField("response_format", "json");
  auto resp = TrustingClient().Do(base::Context(),
                                  Request{.Method = "POST", .URL = peer_->URL("/upload"), .Form = form});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->ProtoMajor, 2);
  auto body = resp->ReadAll(1000);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->starts_with("multipart/form-data ")) << *body;
}

TEST_F(H2Test, TLSThroughTheCONNECTProxy) {
  peers::ProxyPeer proxy;
  auto t = std::make_shared<Transport>(*transport_);
  t->Proxy = [&](const Request&) -> base::Result<std::optional<std::string>> { return proxy.URL(); };
  auto resp = Client{t}.Do(base::Context(), Request{.URL = peer_->URL("/proto")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(*resp->ReadAll(100), "http/2.0");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.Requests()[0].target, "localhost:" + std::to_string(peer_->port()));
}

}  // namespace
}  // namespace quorlex::platform::http
