// The built-in capture loop on the scripted platform: pacing, silence,
// reconnects, the default-endpoint check, process exclusion and failures.
#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/audio/capture.h"
#include "tests/audio/capture_run.h"
#include "tests/audio/scripted_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorlex::audio {
namespace {

using namespace std::chrono_literals;
namespace wasapi = platform::wasapi;
using testing::CaptureRun;
using testing::Count;
using testing::Device;
using testing::Pcm16Packet;

constexpr const char* kNoOutput =
    "未检测到可用的音频输出设备，请先连接耳机或音箱（或在系统声音设置中启用播放设备）后再试。";

// Joins the bytes low first, so 0x34 0x12 is 0x1234, and drops zero samples. Silence that the loop
// adds while idle thus disappears, and what is left is the pushed audio in order. Tests must push
// non-zero values, or real samples would be dropped as well.
std::vector<int16_t> NonZeroSamples(const std::vector<stt::Chunk>& chunks) {
  std::vector<int16_t> out;
  for (const auto& c : chunks) {
    for (size_t i = 0; i + 1 < c.size(); i += 2) {
      auto v = static_cast<int16_t>(static_cast<uint16_t>(c[i] | (c[i + 1] << 8)));
      if (v != 0) out.push_back(v);
    }
  }
  return out;
}

// The expected counterpart to packets whose samples count upward: any lost, repeated or reordered
// sample breaks the sequence.
std::vector<int16_t> Counting(int16_t first, int n) {
  std::vector<int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(first + i));
  return v;
}

// Gives each test a scripted platform and a capture that uses it. The members are public because
// the setup lambdas in StartFailures reach them through a CaptureTest reference.
class CaptureTest : public ::testing::Test {
 public:
  // Some tests call this again within a loop to start over with a fresh platform. It renews the
  // three options but leaves ExcludePIDs as it was.
  void SetUp() override {
    platform_ = std::make_shared<wasapi::ScriptedPlatform>();
    capture_.Options.Platform = platform_;
    capture_.Options.CaptureProgram = "";
    capture_.Options.MicrophoneDenied = [] { return false; };
  }
  void AddDefault(const std::string& id, wasapi::EDataFlow flow = wasapi::eRender) {
    platform_->AddDevice(Device(id, flow));
    platform_->SetDefault(flow, id);
  }
  // Runs Start on the test's own thread with a context that nobody cancels, so it suits just those
  // cases where Start fails by itself.
  base::Result<void> StartAndWait(const std::string& source) {
    stt::ChunkChan out(10);
    return capture_.Start(base::Context::Background(), source, out, nullptr);
  }

  std::shared_ptr<wasapi::ScriptedPlatform> platform_;
  Capture capture_;
};

TEST_F(CaptureTest, AnIdleLoopbackSendsAZeroChunkAboutEvery110ms) {
  AddDefault("out");
  CaptureRun run(capture_, "system");
  auto chunks = run.Collect(1000ms);
  // About nine chunks fit into a second at 110 ms each. The wide lower bound leaves room for a
  // slow machine.
  EXPECT_GE(chunks.size(), 5u);
  EXPECT_LE(chunks.size(), 10u);
  for (const auto& c : chunks) EXPECT_EQ(c, stt::Chunk(3200, 0));
  for (double l : run.Levels()) EXPECT_EQ(l, 0.0);
  auto r = run.Stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::IsCancelled(r.error()));
  EXPECT_EQ(run.Logs(), std::vector<std::string>{"STATUS: system: capturing (16000 Hz 1 ch)"});
  // The device's stream must be stopped once when the context ends.
  EXPECT_EQ(Count(platform_->Calls(), "Stop out"), 1);
}

TEST_F(CaptureTest, PacketsBecomeExactChunksWithTheirLevel) {
  AddDefault("out");
  // Twenty packets of 160 samples make 3200, exactly two chunks of 1600 samples or 3200 bytes.
  // Packet i starts at 1 + 160 * i, so the values run from 1 to 3200 across packet borders.
  for (int i = 0; i < 20; ++i) platform_->Push("out", Pcm16Packet(160, static_cast<int16_t>(1 + 160 * i)));
  CaptureRun run(capture_, "system");
  std::vector<stt::Chunk> chunks;
  for (int i = 0; i < 2; ++i) {
    auto c = run.Next(2000ms);
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->size(), 3200u);
    chunks.push_back(*c);
  }
  EXPECT_EQ(NonZeroSamples(chunks), Counting(1, 3200));
  auto levels = run.Levels();
  ASSERT_GE(levels.size(), 2u);
  EXPECT_GT(levels[0], 0.0);
}

TEST_F(CaptureTest, AnInvalidatedDeviceIsReopenedAndNothingIsLost) {
  AddDefault("a");
  platform_->AddDevice(Device("b"));
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing", 2000ms));
  // A hundred samples are too few for a chunk, so they are still held by the loop when the device
  // goes away. The wait below makes sure that they were read before that.
  platform_->Push("a", Pcm16Packet(100, 1));
  while (platform_->Pending("a") > 0) std::this_thread::sleep_for(2ms);
  // The default moves to b before a is removed, so that the reopening finds a device.
  platform_->SetDefault(wasapi::eRender, "b");
  platform_->RemoveDevice("a");
  ASSERT_TRUE(run.WaitLog("STATUS: audio device invalidated, reconnecting (system)", 2000ms));
  for (int i = 0; i < 10; ++i) platform_->Push("b", Pcm16Packet(160, static_cast<int16_t>(101 + 160 * i)));
  auto chunks = run.Collect(1000ms);
  // The 100 samples from a and the 1600 from b have to join without a gap, 1 to 1700, which shows
  // that the partial chunk outlives the reconnect.
  EXPECT_EQ(NonZeroSamples(chunks), Counting(1, 1700));
  auto logs = run.Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2], "STATUS: system: capturing (16000 Hz 1 ch)");
  EXPECT_TRUE(run.Stop().error().kind() == &base::kCancelled);
}

TEST_F(CaptureTest, ReopeningGivesUpAfterEightTries) {
  AddDefault("a");
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing", 2000ms));
  // No other device exists, so every attempt to reopen fails.
  platform_->RemoveDevice("a");
  auto r = run.WaitDone(10s);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error().message(), kNoOutput);
  // Eight tries 250 ms apart, each asking every role.
  EXPECT_EQ(Count(platform_->Calls(), "GetDefaultAudioEndpoint 0 2"), 8);
}

TEST_F(CaptureTest, ASwitchedDefaultEndpointIsFollowed) {
  AddDefault("a");
  platform_->AddDevice(Device("b"));
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing", 2000ms));
  auto switched = std::chrono::steady_clock::now();
  // Device a stays present and working, so no stream error gives the switch away; the loop has to
  // notice it by checking the default.
  platform_->SetDefault(wasapi::eRender, "b");
  ASSERT_TRUE(run.WaitLog("STATUS: default audio endpoint switched, reconnecting (system)", 3000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - switched, 1500ms);
  EXPECT_TRUE(run.WaitLog("STATUS: system: capturing", 100ms));
  for (int i = 0; i < 10; ++i) platform_->Push("b", Pcm16Packet(160, static_cast<int16_t>(1 + 160 * i)));
  EXPECT_EQ(NonZeroSamples(run.Collect(600ms)), Counting(1, 1600));
  EXPECT_EQ(Count(platform_->Calls(), "Stop a"), 1);
}

TEST_F(CaptureTest, TheLastPositiveExcludedProcessIsLeftOutByProcessLoopback) {
  AddDefault("a");
  platform_->AddDevice(Device("b"));
  platform_->SetActivation({});
  int asked = 0;
  capture_.ExcludePIDs = [&] {
    ++asked;
    // Zero and negative ids are skipped and the last one left wins: 88, not 4321.
    return std::vector<int>{0, 4321, -1, 88};
  };
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing without pid 88 (process loopback, 16000 Hz 1 ch)", 2000ms));
  // A process-loopback stream has no default endpoint to follow.
  platform_->SetDefault(wasapi::eRender, "b");
  // Exactly one chunk's worth, so a single Next returns all of it.
  platform_->Push(wasapi::kScriptedProcessLoopback, Pcm16Packet(1600, 7));
  auto chunk = run.Next(2000ms);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(NonZeroSamples({*chunk}), Counting(7, 1600));
  // Leaves time in which a wrongly followed default would log a reconnect; the log must still hold
  // one line.
  std::this_thread::sleep_for(800ms);
  run.Stop();
  EXPECT_EQ(run.Logs().size(), 1u);
  EXPECT_EQ(asked, 1);
  auto calls = platform_->Calls();
  EXPECT_EQ(Count(calls, "ActivateAudioInterfaceAsync process-loopback type=1 pid=88 mode=1"), 1);
  EXPECT_EQ(Count(calls, "GetDefaultAudioEndpoint"), 0);
}

TEST_F(CaptureTest, WithoutProcessLoopbackTheWholeOutputIsCaptured) {
  AddDefault("a");
  wasapi::ScriptedActivation missing;
  // Excluding a process is best effort: when activation fails, the loop logs why and opens the
  // ordinary loopback, so capture goes on with two log lines instead of one.
  missing.available = false;
  platform_->SetActivation(missing);
  capture_.ExcludePIDs = [] { return std::vector<int>{55}; };
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing (16000 Hz 1 ch)", 2000ms));
  auto logs = run.Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0],
            "STATUS: process loopback failed (process loopback unavailable: Failed to find ActivateAudioInterfaceAsync "
            "procedure in mmdevapi.dll: The specified procedure could not be found.); the dubbing may be heard by the "
            "recognizer");
  EXPECT_TRUE(run.Next(2000ms).has_value());
}

TEST_F(CaptureTest, TheMicrophoneExcludesNothing) {
  AddDefault("in", wasapi::eCapture);
  platform_->SetActivation({});
  int asked = 0;
  capture_.ExcludePIDs = [&] {
    ++asked;
    return std::vector<int>{88};
  };
  CaptureRun run(capture_, "mic");
  ASSERT_TRUE(run.WaitLog("STATUS: mic: capturing (16000 Hz 1 ch)", 2000ms));
  run.Stop();
  // For the microphone the callback is not even asked, although it is set and process loopback is
  // available.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Count(platform_->Calls(), "ActivateAudioInterfaceAsync"), 0);
}

// Each case sets up one cause of failure and expects the exact message. Where the cause is a knob
// or a denied permission, a default device is added first, so that a missing device cannot be what
// fails.
TEST_F(CaptureTest, StartFailures) {
  struct Case {
    const char* name;
    std::function<void(CaptureTest&)> setup;
    std::string source;
    std::string want;
  };
  const Case cases[] = {
      {"no device: the first open is not retried", [](CaptureTest&) {}, "system", kNoOutput},
      {"COM refused",
       [](CaptureTest& t) {
         t.AddDefault("a");
         t.platform_->SetKnobs({.coInitializeHr = wasapi::E_FAIL});
       },
       "system", "启动采集程序失败：CoInitializeEx HRESULT 0x80004005"},
      {"no enumerator",
       [](CaptureTest& t) {
         t.AddDefault("a");
         t.platform_->SetKnobs({.createEnumeratorHr = wasapi::AUDCLNT_E_SERVICE_NOT_RUNNING});
       },
       "system", "启动采集程序失败：MMDeviceEnumerator HRESULT 0x88890010"},
      {"microphone denied",
       [](CaptureTest& t) {
         t.AddDefault("in", wasapi::eCapture);
         t.capture_.Options.MicrophoneDenied = [] { return true; };
       },
       "mic", "采集程序退出：microphone permission denied"},
      {"capture program missing", [](CaptureTest& t) { t.capture_.Options.CaptureProgram = "/no/such/capture"; },
       "system", "QUORLEX_CAPTURE 指向的文件不存在：/no/such/capture"},
      {"capture program is a folder", [](CaptureTest& t) { t.capture_.Options.CaptureProgram = "/tmp"; }, "mic",
       "QUORLEX_CAPTURE 指向的文件不存在：/tmp"},
  };
  for (const auto& c : cases) {
    // The framework has already called SetUp once; calling it per case keeps the devices and knobs
    // of one case out of the next.
    SetUp();
    c.setup(*this);
    auto r = StartAndWait(c.source);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  SetUp();
  StartAndWait("system");
  // One query for this role means one try: unlike a reconnect, a failed first open is final.
  EXPECT_EQ(Count(platform_->Calls(), "GetDefaultAudioEndpoint 0 1"), 1);
}

TEST_F(CaptureTest, ComIsLeftAloneWhenTheThreadIsInAnotherApartment) {
  // COM wants one CoUninitialize for each successful CoInitializeEx. RPC_E_CHANGED_MODE means that
  // the thread already has another apartment and nothing was added, so capture carries on and must
  // not uninitialise.
  for (auto [hr, uninit] : {std::pair{wasapi::S_OK, 1}, std::pair{wasapi::RPC_E_CHANGED_MODE, 0}}) {
    SetUp();
    AddDefault("a");
    platform_->SetKnobs({.coInitializeHr = hr});
    CaptureRun run(capture_, "system");
    ASSERT_TRUE(run.WaitLog("STATUS: system: capturing", 2000ms));
    run.Stop();
    EXPECT_EQ(platform_->CoInitializeCalls(), 1);
    EXPECT_EQ(platform_->CoUninitializeCalls(), uninit);
  }
}

TEST_F(CaptureTest, QuorlexCaptureIsReadFromTheEnvironment) {
  // SetUp stores a value in this option; it has to be empty of any value for the environment to be
  // read.
  capture_.Options.CaptureProgram.reset();
  setenv("QUORLEX_CAPTURE", "/no/capture/here", 1);
  auto r = StartAndWait("system");
  // Removed before the assertions, because a failing ASSERT returns early and would leave the
  // variable set for later tests.
  unsetenv("QUORLEX_CAPTURE");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "QUORLEX_CAPTURE 指向的文件不存在：/no/capture/here");
}

TEST_F(CaptureTest, AFullQueueStillEndsWithTheContext) {
  AddDefault("a");
  // Room for a single chunk that nobody takes, so the next send has to wait.
  CaptureRun run(capture_, "system", 1);
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing", 2000ms));
  std::this_thread::sleep_for(400ms);  // the queue is full and the loop waits to send
  auto stopped = std::chrono::steady_clock::now();
  auto r = run.Stop();
  // Cancelling must wake the waiting send; a loop that looked at the context only between sends
  // would hang in Stop.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1000ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::IsCancelled(r.error()));
}

}  // namespace
}  // namespace quorlex::audio
