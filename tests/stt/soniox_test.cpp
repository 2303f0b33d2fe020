// The Soniox engine and the key check against the fake Soniox service.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/stt/soniox.h"
#include "internal/stt/terms.h"
#include "tests/peers/proxy/proxy_peer.h"
#include "tests/peers/soniox/soniox_peer.h"
#include "tests/stt/engine_harness.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace quorlex::stt {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using peers::SonioxPeer;
using testing::Recorder;
using testing::EngineRun;

// Builds one reply of the service from pairs of text and is_final, in order. The processing times
// are fixed, as no test checks them.
json Tokens(std::vector<std::pair<std::string, bool>> tokens) {
  json list = json::array();
  for (auto& [text, final] : tokens) list.push_back({{"text", text}, {"is_final", final}});
  return json{{"tokens", list}, {"final_audio_proc_ms", 100}, {"total_audio_proc_ms", 200}};
}

// Gives each test its own folder, certificate authority, recorder and log. Peer() and Config()
// match each other: both use the key "k1", the peer serves the certificate for localhost, and the
// client gets the CA that signed it.
class SonioxTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals, peers included, are destroyed but before the fixture's
  // members go, so a child still running here was left behind.
  void TearDown() override { EXPECT_TRUE(quorlex::testing::LiveChildren().empty()); }

  std::unique_ptr<SonioxPeer> Peer(json steps, json extra = json::object()) {
    json script = {{"key", "k1"}, {"steps", steps}};
    script.update(extra);
    return std::make_unique<SonioxPeer>(dir.path(), script, cert);
  }

  SonioxConfig Config(const SonioxPeer& peer) {
    return {.Endpoint = peer.Url("localhost"),
            .APIKey = "k1",
            .Log = [this](std::string_view l) {
              // The engine works while the test body goes on, so the lines are guarded; a test
              // that reads them takes the same lock.
              std::lock_guard lock(mu);
              lines.emplace_back(l);
            },
            .caFile = ca.ca_file()};
  }

  // Members are built in this order and need it: the CA writes its files into dir, and cert is
  // signed by ca. Destruction runs backwards, so the folder goes after both.
  quorlex::testing::TempDir dir;
  quorlex::testing::TestCA ca{dir.path()};
  quorlex::testing::ServerCert cert = ca.Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  Recorder rec;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(SonioxTest, TokensBecomeFinalsAndPartialsOverWss) {
  // The final tokens complete "Hello world.", and the final "How" joins the open words in the
  // partial "How are you". The second reply leads to the same partial, which must not be emitted
  // again.
  std::string repeat = Tokens({{"Hello", true}, {" world.", true}, {" How", true}, {" are", false}, {" you", false}}).dump();
  // The later replies cover edge cases: "<end>" closes "How are you" and the open token after it
  // is not shown, a null error_code is no error, and a reply that is not JSON is skipped. "<fin>"
  // then releases "你好", while "世界", never final, appears only in a partial.
  auto peer = Peer({{{"on", "audio"},
                     {"bytes", 3200},
                     {"send", {repeat, Tokens({{" are", false}, {" you", false}}).dump(),
                               Tokens({{" are you", true}, {"<end>", true}, {" hidden", false}}).dump(),
                               json{{"error_code", nullptr}, {"error_message", ""}, {"tokens", json::array()}}.dump(),
                               "not json", Tokens({{"你好", true}, {"世界", false}}).dump()}}},
                    {{"on", "finalize"}, {"send", {Tokens({{"<fin>", true}}).dump()}}}});
  auto cfg = Config(*peer);
  cfg.LanguageHints = {"en"};
  cfg.ContextText = "Kubernetes and gRPC";
  ChunkChan chunks(600);
  EngineRun run(NewSoniox(cfg), base::Context::Background(), chunks, rec);
  testing::Feed(chunks, testing::Tone(1000));
  // Waits for the last scripted reply before the channel is closed; otherwise finalizing could
  // begin before the replies were handled.
  ASSERT_TRUE(rec.WaitForText(KindPartial, "你好世界"));
  chunks.Close();
  ASSERT_TRUE(run.Wait());

  EXPECT_EQ(rec.Texts(KindStatus), (std::vector<std::string>{"正在连接 Soniox…", "Soniox 已连接"}));
  EXPECT_EQ(rec.Texts(KindFinal), (std::vector<std::string>{"Hello world.", "How are you", "你好"}));
  EXPECT_EQ(rec.Texts(KindPartial), (std::vector<std::string>{"How are you", "你好世界"}));
  for (const auto& e : rec.All()) EXPECT_EQ(e.Heard, base::WallTime{});

  auto connect = peer->Events("connect").at(0);
  EXPECT_EQ(connect["auth"], "Bearer k1");
  EXPECT_EQ(connect["target"], "/transcribe-websocket");
  json start = peer->Events("start").at(0)["msg"];
  // What went over the wire must equal what startMessage() builds, so StartMessageKeys can check
  // the keys without a connection.
  EXPECT_EQ(start, json::parse(*NewSoniox(cfg)->startMessage()));
  EXPECT_EQ(start["language_hints"], json({"en"}));
  // 3200 bytes are 100 ms of 16 kHz mono audio at two bytes a sample; the full second fed above
  // makes the 32000 below.
  EXPECT_EQ(peer->Events("binary_frame").at(0)["bytes"], 3200);
  auto end = peer->WaitFor("end");
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["audio_bytes"], 32000);
  EXPECT_EQ(peer->Events("finalize").size(), 1u);
  std::lock_guard lock(mu);
  EXPECT_EQ(lines, std::vector<std::string>{"Soniox 已连接，模型 stt-rt-v6"});
}

TEST_F(SonioxTest, StartMessageKeys) {
  struct Case {
    std::string name;
    SonioxConfig cfg;
    // Whole objects are compared, so an extra key fails the case as well as a wrong value.
    // Context, hints, sensitivity and latency level are left out when not set, and a latency level
    // of -1 is left out too. In the full case the text is trimmed, "and" is no term, and "webrtc"
    // is dropped because it differs from "WebRTC" only in case.
    json want;
  } cases[] = {
      {"defaults",
       {},
       {{"model", "stt-rt-v6"},
        {"audio_format", "pcm_s16le"},
        {"sample_rate", 16000},
        {"num_channels", 1},
        {"enable_endpoint_detection", true},
        {"max_endpoint_delay_ms", 1500},
        {"client_reference_id", "quorlex"}}},
      {"everything",
       {.Model = "m2", .LanguageHints = {"de", "en"}, .DisableEndpointDetection = true, .MaxEndpointDelayMS = 800,
        .EndpointSensitivity = 0.25, .EndpointLatencyAdjustment = 2,
        .ContextText = "  WebRTC and Node.js, webrtc again, gRPC's API (ONNX.)  "},
       {{"model", "m2"},
        {"audio_format", "pcm_s16le"},
        {"sample_rate", 16000},
        {"num_channels", 1},
        {"enable_endpoint_detection", false},
        {"max_endpoint_delay_ms", 800},
        {"client_reference_id", "quorlex"},
        {"context",
         {{"text", "WebRTC and Node.js, webrtc again, gRPC's API (ONNX.)"},
          {"terms", {"WebRTC", "Node.js", "again", "gRPC", "API", "ONNX"}}}},
        {"language_hints", {"de", "en"}},
        {"endpoint_sensitivity", 0.25},
        {"endpoint_latency_adjustment_level", 2}}},
      {"context without terms", {.EndpointLatencyAdjustment = -1, .ContextText = "会议 记录"},
       {{"model", "stt-rt-v6"},
        {"audio_format", "pcm_s16le"},
        {"sample_rate", 16000},
        {"num_channels", 1},
        {"enable_endpoint_detection", true},
        {"max_endpoint_delay_ms", 1500},
        {"client_reference_id", "quorlex"},
        {"context", {{"text", "会议 记录"}}}}},
  };
  for (auto& c : cases) {
    auto msg = NewSoniox(c.cfg)->startMessage();
    ASSERT_TRUE(msg) << c.name;
    EXPECT_EQ(json::parse(*msg), c.want) << c.name;
  }
}

TEST_F(SonioxTest, KeepAlivesWhileTheAudioPauses) {
  auto peer = Peer(json::array());
  auto cfg = Config(*peer);
  // Both times are shortened: the first to fit several keepalives into the pause, the second
  // because this peer has no step that answers a finalize, so the engine waits the time out.
  cfg.keepalive = 100ms;
  cfg.finalizeWait = 100ms;
  ChunkChan chunks(600);
  EngineRun run(NewSoniox(cfg), base::Context::Background(), chunks, rec);
  ASSERT_TRUE(peer->WaitFor("start"));
  std::this_thread::sleep_for(650ms);
  chunks.Close();
  ASSERT_TRUE(run.Wait());
  auto end = peer->WaitFor("end");
  ASSERT_TRUE(end);
  // A pause of 650 ms with one every 100 ms makes about six; the range allows for uneven
  // scheduling.
  EXPECT_GE((*end)["keepalives"].get<int>(), 3);
  EXPECT_LE((*end)["keepalives"].get<int>(), 8);
  EXPECT_EQ(peer->Events("close").at(0)["code"], 1000);
}

TEST_F(SonioxTest, StopFinalizesWithinTheBound) {
  struct Case {
    int delay_ms;
    bool kept;
  } cases[] = {{500, true}, {2600, false}};
  for (const auto& c : cases) {
    quorlex::testing::TempDir peerDir;
    SonioxPeer peer(peerDir.path(),
                    {{"key", "k1"},
                     {"steps", {{{"on", "finalize"},
                                 {"delay_ms", c.delay_ms},
                                 {"send", {Tokens({{"Last words", true}, {"<fin>", true}}).dump()}}}}}},
                    cert);
    rec.Clear();
    ChunkChan chunks(600);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    EngineRun run(NewSoniox(Config(peer)), ctx, chunks, rec);
    testing::Feed(chunks, testing::Tone(300));
    ASSERT_TRUE(peer.WaitFor("binary_frame"));
    auto begun = base::Now();
    cancel();
    auto result = run.Wait();
    ASSERT_FALSE(result);
    EXPECT_TRUE(base::IsCancelled(result.error())) << result.error().message();
    EXPECT_EQ(rec.Texts(KindFinal), c.kept ? std::vector<std::string>{"Last words"} : std::vector<std::string>{})
        << c.delay_ms;
    EXPECT_LT(base::Now() - begun, 5s);
    if (!c.kept) EXPECT_GE(base::Now() - begun, 1700ms) << "finalize waits its 1.8 s";
    ASSERT_TRUE(peer.WaitFor("finalize"));
  }
}

// The same message must arrive twice: as the last recorded event and as the error the run returns.
TEST_F(SonioxTest, AnErrorReplyIsEmittedAndEndsTheRun) {
  auto peer = Peer({{{"on", "start"},
                     {"send", {json{{"error_code", 401}, {"error_type", "auth"}, {"error_message", "Invalid API key."}}.dump()}}}});
  ChunkChan chunks(600);
  EngineRun run(NewSoniox(Config(*peer)), base::Context::Background(), chunks, rec);
  auto result = run.Wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Soniox 错误 401: Invalid API key.");
  EXPECT_EQ(rec.Texts(KindError), std::vector<std::string>{"Soniox 错误 401: Invalid API key."});
  EXPECT_EQ(rec.All().back().Kind, KindError);
}

TEST_F(SonioxTest, ConnectionFailures) {
  auto peer = Peer({{{"on", "audio"}, {"drop", true}}});
  struct Case {
    std::string name;
    std::function<void(SonioxConfig&)> adjust;
    std::string want;  // prefix
    // Status events before the failure: none when the key is blank, one when the attempt fails,
    // two when the connection was up.
    size_t statuses;
  } cases[] = {
      {"blank key", [](SonioxConfig& c) { c.APIKey = "  "; }, "Soniox API Key 未配置：请在设置里填写", 0},
      {"wrong key", [](SonioxConfig& c) { c.APIKey = "k2"; },
       "连接 Soniox 失败：HTTP 401: expected handshake response status code 101 but got 401", 1},
      {"untrusted certificate", [](SonioxConfig& c) { c.caFile = ""; }, "连接 Soniox 失败：", 1},
      {"dropped during the run", nullptr, "Soniox 连接中断：", 2},
  };
  for (const auto& c : cases) {
    rec.Clear();
    // One peer serves all the cases, so its count so far is the baseline. A connect event means
    // the key has reached the peer, so the count must not grow where the key has to stay with the
    // client.
    size_t connects = peer->Events("connect").size();
    auto cfg = Config(*peer);
    if (c.adjust) c.adjust(cfg);
    ChunkChan chunks(600);
    testing::Feed(chunks, testing::Tone(100));
    EngineRun run(NewSoniox(cfg), base::Context::Background(), chunks, rec);
    auto result = run.Wait();
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message().starts_with(c.want)) << c.name << ": " << result.error().message();
    EXPECT_EQ(rec.Texts(KindStatus).size(), c.statuses) << c.name;
    if (c.name == "blank key" || c.name.find("certificate") != std::string::npos) {
      EXPECT_EQ(peer->Events("connect").size(), connects) << c.name << ": the key was sent";
    }
  }
}

TEST_F(SonioxTest, ACertificateForAnotherHostIsRefused) {
  quorlex::testing::TempDir peerDir;
  // Signed by the CA the client is given, so the name alone is wrong: the client asks for
  // localhost.
  SonioxPeer peer(peerDir.path(), {{"key", "k1"}}, ca.Issue("other", {"DNS:other.example"}));
  ChunkChan chunks(600);
  EngineRun run(NewSoniox(Config(peer)), base::Context::Background(), chunks, rec);
  auto result = run.Wait();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("连接 Soniox 失败：")) << result.error().message();
  EXPECT_TRUE(peer.Events("connect").empty()) << "the key went to a host that could not prove its name";
}

// Sets an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SonioxTest, ThroughTheProxyTheEnvironmentNames) {
  quorlex::testing::TempDir peerDir;
  SonioxPeer peer(peerDir.path(),
                  {{"key", "k1"}, {"steps", {{{"on", "audio"}, {"send", {Tokens({{"Proxied.", true}, {"<end>", true}}).dump()}}}}}},
                  ca.Issue("soniox.test", {"DNS:soniox.test"}));
  peers::ProxyPeer proxy;
  // The .test domain is reserved and has no public address, so the proxy has to receive the name
  // itself and map it to loopback.
  proxy.MapHost("soniox.test", "127.0.0.1");
  // Declared before the run and so destroyed after it: the variables hold for as long as the
  // engine works.
  EnvVar https("HTTPS_PROXY", proxy.URL());
  EnvVar none("NO_PROXY", "");
  auto cfg = Config(peer);
  cfg.Endpoint = peer.Url("soniox.test");
  ChunkChan chunks(600);
  EngineRun run(NewSoniox(cfg), base::Context::Background(), chunks, rec);
  testing::Feed(chunks, testing::Tone(100));
  ASSERT_TRUE(rec.WaitForText(KindFinal, "Proxied."));
  chunks.Close();
  ASSERT_TRUE(run.Wait());
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "soniox.test:" + std::to_string(peer.port()));
}

TEST_F(SonioxTest, CheckSonioxStatuses) {
  struct Case {
    int status;
    std::string key, body, base_suffix;
    // No value means the check must succeed; otherwise this is the exact message. With a trailing
    // slash on the base the target must still be /v1/models. A body is trimmed before it is
    // quoted, and of 600 characters 400 are kept.
    std::optional<std::string> want;
  } cases[] = {
      {200, "k1", "{}", "", std::nullopt},
      {200, "k1", "{}", "/", std::nullopt},
      {200, "bad", "", "", "Soniox API Key 无效，或与所选区域不匹配"},
      {403, "k1", "{}", "", "Soniox API Key 无效，或与所选区域不匹配"},
      {402, "k1", "  payment required \n", "", "Soniox 返回 HTTP 402: payment required"},
      {500, "k1", std::string(600, 'e'), "", "Soniox 返回 HTTP 500: " + std::string(400, 'e')},
  };
  for (const auto& c : cases) {
    quorlex::testing::TempDir peerDir;
    SonioxPeer peer(peerDir.path(), {{"key", "k1"}, {"models", {{"status", c.status}, {"body", c.body}}}});
    auto result = CheckSoniox(base::Context::Background(), peer.RestBase() + c.base_suffix, c.key);
    if (c.want) {
      ASSERT_FALSE(result) << c.status;
      EXPECT_EQ(result.error().message(), *c.want);
    } else {
      EXPECT_TRUE(result) << result.error().message();
    }
    auto http = peer.Events("http").at(0);
    EXPECT_EQ(http["target"], "/v1/models");
    EXPECT_EQ(http["method"], "GET");
    EXPECT_EQ(http["auth"], "Bearer " + c.key);
  }
}

// Terms keep their order and spelling. Outer punctuation and a possessive "'s" are cut, so "v2.0."
// gives "v2.0", but "C++17" keeps its plus signs. Single letters such as "x" or the halves of
// "a/b" yield nothing, nor do common words like "The" and "THE". Repeats stay in here;
// startMessage() leaves them out of its terms.
TEST(ExtractASCIITerms, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"WebRTC and Node.js, gRPC's API (ONNX.)", {"WebRTC", "Node.js", "gRPC", "API", "ONNX"}},
      {"会议：Kubernetes and gRPC", {"Kubernetes", "gRPC"}},
      {"The Lecture about C++17 in THE class", {"C++17"}},
      {"--x-- _ab_ .NET v2.0. a/b", {"ab", "NET", "v2.0"}},
      {"dup Dup dup", {"dup", "Dup", "dup"}},
      {"", {}},
      {"中文とかな", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extractASCIITerms(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorlex::stt
