/*
 * Checks the frame codec in memory and the WebSocket client against a scripted peer, both over
 * plain TCP, over TLS and through a proxy. A test hands the peer its script, dials it, and
 * compares what the client returns with the events the peer recorded. Those events come from the
 * other end of the connection, so a test first waits for a late one such as "end" and then reads
 * the earlier ones. Contexts with a cancel or a deadline, plus short sleeps, put calls into the
 * blocked states that some tests need.
 */
#include "internal/platform/websocket/websocket.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/platform/websocket/frame.h"
#include "tests/peers/proxy/proxy_peer.h"
#include "tests/peers/soniox/soniox_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace quorlex::platform::websocket {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using peers::SonioxPeer;

// Sets no deadline, so a call made with it ends by its own result or by a limit of the connection.
base::Context Bg() { return base::Context::Background(); }

// The key matches the default of WithKey, so a plain WithKey() is accepted and WithKey("wrong")
// gets 401. In nlohmann's brace syntax a list of pairs that start with a string becomes an object
// and other lists become arrays, so a script step is written as a list of pairs inside an outer
// list.
json Script(json steps = json::array()) { return {{"key", "k1"}, {"steps", steps}}; }

DialOptions WithKey(std::string key = "k1") { return {.Headers = {{"Authorization", "Bearer " + key}}}; }

// Works on a copy, because changing the standard transport itself would make other connections
// trust the test CA as well.
std::shared_ptr<const http::Transport> Trusting(const std::string& ca_file) {
  auto t = std::make_shared<http::Transport>(*http::StandardTransport());
  t->CAFile = ca_file;
  return t;
}

// A TLS peer with a certificate of the test CA.
struct TlsFixture {
  // Must stay before ca: members are built in declaration order, and ca is given this directory's
  // path.
  testing::TempDir dir;
  testing::TestCA ca{dir.path()};
};

TEST(WebSocketFrames, RoundTripAtEveryLengthForm) {
  // Two sizes for each length form of the protocol: up to 125 in the header byte itself, 126 to
  // 65535 in 16 bits, and from 65536 in 64 bits.
  for (size_t n : {0ul, 125ul, 126ul, 65535ul, 65536ul, 200000ul}) {
    std::string payload(n, 'a');
    // The pattern repeats only after 256 bytes, since 7 and 256 share no factor, so a payload
    // shifted by a few bytes does not compare equal.
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 7);
    for (bool masked : {false, true}) {
      // The four bytes of the mask key differ, so applying them in the wrong order would garble
      // the payload.
      std::string wire = detail::EncodeFrame(detail::kBinary, payload, true,
                                             masked ? std::optional<uint32_t>(0xA1B2C3D4) : std::nullopt);
      // With n = 0 and no mask the frame is 2 bytes, so this leaves half a header; with the other
      // sizes the last payload byte is missing.
      std::string partial = wire.substr(0, wire.size() - 1);
      detail::Frame f;
      std::string why;
      EXPECT_EQ(detail::ParseFrame(partial, 1 << 20, &f, &why), detail::ParseStatus::kNeedMore) << n;
      ASSERT_EQ(detail::ParseFrame(wire, 1 << 20, &f, &why), detail::ParseStatus::kFrame) << n;
      // The parser removes the frame it has read from the buffer, so the next call would start at
      // the following frame.
      EXPECT_TRUE(wire.empty());
      EXPECT_EQ(f.payload, payload) << n;
      EXPECT_EQ(f.masked, masked);
    }
  }
}

// The wires are built with an explicit length because they contain zero bytes, at which a plain C
// string would end. The first byte holds FIN (0x80), RSV1 (0x40) and the opcode: 0xC1 is FIN, RSV1
// and text, while 0x09 is a ping without FIN. A second byte of 0x7E announces a 16-bit length, so
// 00 80 is 128, over the 125 allowed for control frames, and 04 01 is 1025. Those two wires carry
// no payload, so the header alone must be enough to refuse them.
TEST(WebSocketFrames, RejectsWhatTheProtocolForbids) {
  struct Case {
    std::string wire;
    detail::ParseStatus want;
  } cases[] = {
      {std::string("\xC1\x00", 2), detail::ParseStatus::kProtocolError},           // RSV1 set
      {std::string("\x83\x00", 2), detail::ParseStatus::kProtocolError},           // opcode 3
      {std::string("\x09\x00", 2), detail::ParseStatus::kProtocolError},           // fragmented ping
      {std::string("\x89\x7E\x00\x80", 4), detail::ParseStatus::kProtocolError},   // ping of 128 bytes
      {std::string("\x82\x7E\x04\x01", 4), detail::ParseStatus::kTooLarge},        // 1025 bytes over a 1024 limit
  };
  for (auto& c : cases) {
    detail::Frame f;
    std::string why;
    EXPECT_EQ(detail::ParseFrame(c.wire, 1024, &f, &why), c.want);
  }
}

TEST(WebSocket, SendsHeadersTextAndBinaryOverPlainTcp) {
  testing::TempDir dir;
  SonioxPeer peer(dir.path(), Script());
  // The query is added to check that it reaches the request target and is not cut off.
  auto conn = Conn::Dial(Bg(), peer.Url() + "?x=1", WithKey());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kText, R"({"hello":"世界"})"));
  // Longer than the 65535 bytes a 16-bit frame length can express.
  std::string big(100000, '\x7f');
  ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kBinary, big));
  ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kText, R"({"type":"keepalive"})"));
  ASSERT_TRUE((*conn)->Close(1000, ""));
  // The peer's totals are in this event, and waiting for it also ensures that the events read
  // below have been recorded.
  auto end = peer.WaitFor("end");
  ASSERT_TRUE(end);
  auto connect = peer.Events("connect").at(0);
  EXPECT_EQ(connect["auth"], "Bearer k1");
  EXPECT_EQ(connect["target"], "/transcribe-websocket?x=1");
  EXPECT_EQ(connect["host"], "127.0.0.1:" + std::to_string(peer.port()));
  // The protocol version that RFC 6455 fixes for the handshake.
  EXPECT_EQ(connect["version"], "13");
  EXPECT_EQ(peer.Events("start").at(0)["msg"]["hello"], "世界");
  EXPECT_EQ((*end)["audio_bytes"], 100000);
  EXPECT_EQ((*end)["keepalives"], 1);
  EXPECT_EQ(peer.Events("close").at(0)["code"], 1000);
  // The protocol requires a client to mask what it sends, so one unmasked frame here is a failure.
  EXPECT_TRUE(peer.Events("unmasked_frame").empty());
}

TEST(WebSocket, ReadsMessagesAnswersPingsAndHonoursTheReadLimit) {
  testing::TempDir dir;
  std::string large(5000, 'z');
  // Both steps answer the one start message: first a ping, then three messages. The ping must be
  // answered without being returned, as the first Read is expected to give "first".
  SonioxPeer peer(dir.path(), Script({{{"on", "start"}, {"ping", true}},
                                     {{"on", "start"}, {"send", {"first", "second", large}}}}));
  auto conn = Conn::Dial(Bg(), peer.Url(), WithKey());
  ASSERT_TRUE(conn) << conn.error().message();
  (*conn)->SetReadLimit(4096);
  ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kText, "{}"));
  for (const char* want : {"first", "second"}) {
    auto m = (*conn)->Read(Bg());
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->Type, MessageType::kText);
    EXPECT_EQ(m->Data, want);
  }
  // The third message has 5000 bytes against a limit of 4096. The read fails, and the client
  // closes with 1009, the code for a message that is too big.
  auto m = (*conn)->Read(Bg());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "read limited at 4096 bytes");
  ASSERT_TRUE(peer.WaitFor("end"));
  EXPECT_EQ(peer.Events("pong").at(0)["payload"], "are you there");
  EXPECT_EQ(peer.Events("close").at(0)["code"], 1009);
  EXPECT_FALSE((*conn)->Write(Bg(), MessageType::kText, "late")) << "the connection is gone";
}

TEST(WebSocket, RefusedHandshakeCarriesTheStatus) {
  testing::TempDir dir;
  SonioxPeer peer(dir.path(), Script());
  auto conn = Conn::Dial(Bg(), peer.Url(), WithKey("wrong"));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "expected handshake response status code 101 but got 401");
  // Stops the test on null, because the next line dereferences the pointer.
  ASSERT_NE(base::As<HandshakeStatus>(conn.error()), nullptr);
  EXPECT_EQ(base::As<HandshakeStatus>(conn.error())->status, 401);
}

TEST(WebSocket, ConnectionFailuresHaveNoStatus) {
  // None of these gets as far as an HTTP answer, so there is no status to report and the error
  // must be of another kind.
  for (std::string url : {"ws://127.0.0.1:1/x", "http://127.0.0.1/x", "not a url"}) {
    auto conn = Conn::Dial(Bg(), url);
    ASSERT_FALSE(conn) << url;
    EXPECT_EQ(base::As<HandshakeStatus>(conn.error()), nullptr) << url;
    EXPECT_FALSE(conn.error().message().empty());
  }
}

TEST(WebSocket, ServerCloseIsAnsweredAndReported) {
  testing::TempDir dir;
  // 4000 lies in the range the protocol leaves to applications, so it must come through unchanged.
  SonioxPeer peer(dir.path(), Script({{{"on", "start"}, {"close", 4000}}}));
  auto conn = Conn::Dial(Bg(), peer.Url(), WithKey());
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kText, "{}"));
  auto m = (*conn)->Read(Bg());
  ASSERT_FALSE(m);
  // One error answers both questions: Is tells that the connection was closed, and As gives the
  // code and reason the peer sent.
  EXPECT_TRUE(base::Is(m.error(), kClosed));
  ASSERT_NE(base::As<CloseStatus>(m.error()), nullptr);
  EXPECT_EQ(base::As<CloseStatus>(m.error())->code, 4000);
  EXPECT_EQ(base::As<CloseStatus>(m.error())->reason, "bye");
  ASSERT_TRUE(peer.WaitFor("end"));
  EXPECT_EQ(peer.Events("close").at(0)["code"], 4000) << "the close was echoed";
}

TEST(WebSocket, DroppedConnectionEndsARead) {
  testing::TempDir dir;
  // The delay gives the client time to block in Read before the connection goes away without a
  // close frame. That has to show as EOF and not as kClosed.
  SonioxPeer peer(dir.path(), Script({{{"on", "start"}, {"delay_ms", 100}, {"drop", true}}}));
  auto conn = Conn::Dial(Bg(), peer.Url(), WithKey());
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kText, "{}"));
  auto m = (*conn)->Read(Bg());
  ASSERT_FALSE(m);
  EXPECT_FALSE(base::Is(m.error(), kClosed));
  EXPECT_TRUE(base::Is(m.error(), base::kEOF)) << m.error().message();
}

TEST(WebSocket, CancelAndDeadlinesEndBlockedCalls) {
  testing::TempDir dir;
  // The reply comes 400 ms after the start message and the cancel after about 100 ms, so the first
  // read is still waiting when it is cancelled. The second read then receives this same reply.
  SonioxPeer peer(dir.path(), Script({{{"on", "start"}, {"delay_ms", 400}, {"send", {"late hello"}}},
                                      {{"on", "keepalive"}, {"stall", true}}}));
  auto conn = Conn::Dial(Bg(), peer.Url(), WithKey());
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kText, "{}"));

  // A read waiting for a silent peer ends when its context is cancelled.
  auto [ctx, cancel] = base::WithCancel(Bg());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto m = (*conn)->Read(ctx);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(m);
  EXPECT_TRUE(base::IsCancelled(m.error()));
  // Nothing had been read, so the connection still works.
  auto late = (*conn)->Read(Bg());
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(late->Data, "late hello");

  // On a fresh connection, writes to a peer that stopped reading hit their deadline.
  DialOptions quick_close = WithKey();
  quick_close.CloseTimeout = 300ms;
  auto conn2 = Conn::Dial(Bg(), peer.Url(), quick_close);
  ASSERT_TRUE(conn2);
  ASSERT_TRUE((*conn2)->Write(Bg(), MessageType::kText, "{}"));
  ASSERT_TRUE((*conn2)->Write(Bg(), MessageType::kText, R"({"type":"keepalive"})"));
  // Up to 200 blocks of 1 MiB are written, far more than socket buffers normally hold, so a write
  // has to block once the peer stops reading.
  std::string block(1 << 20, 'a');
  base::Result<void> w;
  // The loop runs while w holds success, which is also its starting value, and stops at the first
  // write that fails. A new deadline is made for each write, so earlier ones use up none of its
  // 200 ms.
  for (int i = 0; i < 200 && w; ++i) {
    auto [c, stop] = base::WithTimeout(Bg(), 200ms);
    w = (*conn2)->Write(c, MessageType::kBinary, block);
  }
  ASSERT_FALSE(w) << "writes never blocked";
  EXPECT_TRUE(base::Is(w.error(), base::kDeadlineExceeded)) << w.error().message();
  // The peer reads nothing more, so the close frame cannot go out either:
  // Close gives up after its own limit instead of hanging.
  auto start = base::Now();
  (void)(*conn2)->Close(1000, "");
  // Ten times the CloseTimeout of 300 ms, which leaves room for a slow machine but still catches a
  // hang.
  EXPECT_LT(base::Now() - start, 3s);
  EXPECT_FALSE((*conn2)->Write(Bg(), MessageType::kText, "{}")) << "closed for good";
}

TEST(WebSocket, CloseWaitsForTheConcurrentReaderToSeeTheEcho) {
  testing::TempDir dir;
  SonioxPeer peer(dir.path(), Script());
  auto conn = Conn::Dial(Bg(), peer.Url(), WithKey());
  ASSERT_TRUE(conn);
  base::Result<Message> read_result;
  std::thread reader([&] { read_result = (*conn)->Read(Bg()); });
  // Gives the reader time to block in Read, so that Close meets a read already in progress.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE((*conn)->Close(1000, "done"));
  // The thread writes read_result, so it may be looked at only after the join.
  reader.join();
  ASSERT_FALSE(read_result);
  ASSERT_NE(base::As<CloseStatus>(read_result.error()), nullptr);
  EXPECT_EQ(base::As<CloseStatus>(read_result.error())->code, 1000);
}

TEST(WebSocketTls, VerifiesTheCertificateAndHostName) {
  TlsFixture f;
  // Needs both entries, because an address is checked against the IP names of a certificate and
  // not against its DNS names.
  auto good = f.ca.Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  SonioxPeer peer(f.dir.path(), Script(), good);
  DialOptions trusted = WithKey();
  trusted.Transport = Trusting(f.ca.ca_file());

  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto conn = Conn::Dial(Bg(), peer.Url(host), trusted);
    ASSERT_TRUE(conn) << host << ": " << conn.error().message();
    ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kBinary, std::string(3200, '\x01')));
    ASSERT_TRUE((*conn)->Close(1000, ""));
  }
  // Dials without a transport of its own, so the test CA is not among the trusted roots. The
  // failure comes before any HTTP answer and therefore carries no status.
  auto untrusted = Conn::Dial(Bg(), peer.Url(), WithKey());
  ASSERT_FALSE(untrusted) << "the system store does not know the test CA";
  EXPECT_EQ(base::As<HandshakeStatus>(untrusted.error()), nullptr);
}

TEST(WebSocketTls, RefusesWrongCertificates) {
  TlsFixture f;
  struct Case {
    std::string name;
    testing::ServerCert cert;
  } cases[] = {
      {"other host", f.ca.Issue("other", {"DNS:other.example"})},
      {"self-signed", f.ca.SelfSigned("selfsigned", {"DNS:localhost", "IP:127.0.0.1"})},
  };
  for (auto& c : cases) {
    testing::TempDir peer_dir;
    SonioxPeer peer(peer_dir.path(), Script(), c.cert);
    DialOptions o = WithKey();
    o.Transport = Trusting(f.ca.ca_file());
    auto conn = Conn::Dial(Bg(), peer.Url(), o);
    ASSERT_FALSE(conn) << c.name;
    // The request carries the key in its Authorization header, so it must not leave before the
    // certificate has been accepted.
    EXPECT_TRUE(peer.Events("connect").empty()) << c.name << ": the handshake request was sent";
  }
}

TEST(WebSocketProxy, WsAndWssGoThroughCONNECT) {
  TlsFixture f;
  // Names the service alone, so verification succeeds only against the host in the URL, not
  // against the proxy's address.
  auto cert = f.ca.Issue("soniox.test", {"DNS:soniox.test"});
  testing::TempDir plain_dir, tls_dir;
  SonioxPeer plain(plain_dir.path(), Script());
  SonioxPeer secure(tls_dir.path(), Script(), cert);
  peers::ProxyPeer proxy;
  // The reserved domain .test does not exist in public DNS, so the connection works only if the
  // name is left to the proxy to resolve.
  proxy.MapHost("soniox.test", "127.0.0.1");
  proxy.RequireAuth("u", "p");
  struct Case {
    std::string url, proxy_url;
    bool ok;
  } cases[] = {
      {"ws://soniox.test:" + std::to_string(plain.port()) + "/transcribe-websocket",
       "http://u:p@127.0.0.1:" + std::to_string(proxy.port()), true},
      {secure.Url("soniox.test"), "http://u:p@127.0.0.1:" + std::to_string(proxy.port()), true},
      {secure.Url("soniox.test"), proxy.URL(), false},  // no credentials: 407
  };
  for (const auto& c : cases) {
    auto t = std::make_shared<http::Transport>(*http::StandardTransport());
    t->CAFile = f.ca.ca_file();
    // Returns the same proxy for every request; the lambda keeps its own copy of the URL.
    t->Proxy = [url = c.proxy_url](const http::Request&) -> base::Result<std::optional<std::string>> { return url; };
    DialOptions o = WithKey();
    o.Transport = t;
    auto conn = Conn::Dial(Bg(), c.url, o);
    if (!c.ok) {
      ASSERT_FALSE(conn) << c.url;
      EXPECT_EQ(base::As<HandshakeStatus>(conn.error()), nullptr) << "the proxy refused, not the service";
      continue;
    }
    ASSERT_TRUE(conn) << c.url << ": " << conn.error().message();
    ASSERT_TRUE((*conn)->Write(Bg(), MessageType::kText, "{}"));
    ASSERT_TRUE((*conn)->Close(1000, ""));
  }
  // One entry per case in the order of the table, the refused one included.
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "soniox.test:" + std::to_string(plain.port()));
  EXPECT_EQ(seen[1].target, "soniox.test:" + std::to_string(secure.port()));
  EXPECT_TRUE(seen[2].refused);
  ASSERT_TRUE(plain.WaitFor("start"));
  ASSERT_TRUE(secure.WaitFor("start"));
  // The Host header names the service, although the TCP connection went to the proxy.
  EXPECT_EQ(secure.Events("connect").at(0)["host"], "soniox.test:" + std::to_string(secure.port()));
}

}  // namespace
}  // namespace quorlex::platform::websocket
