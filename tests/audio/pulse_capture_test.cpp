// Capture and the activity watcher through the private PulseAudio server of
// scripts/test.sh: sinks ci_sink (the default) and ci_mic_feed, whose
// monitor is remapped into the microphone ci_mic.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/audio/capture.h"
#include "internal/audio/detail/convert.h"
#include "internal/audio/watch.h"
#include "internal/base/files.h"
#include "internal/stt/pcm.h"
#include "tests/audio/capture_run.h"
#include "tests/pulse_support/pulse_tools.h"
#include "tests/support/services.h"
#include "tests/support/temp_dir.h"

namespace quorlex::audio {
namespace {

using namespace std::chrono_literals;
using quorlex::testing::Pactl;
using quorlex::testing::ToneAmplitude;
using testing::CaptureRun;
namespace wasapi = platform::wasapi;

// Captured chunks are 16 kHz mono, so the rate is fixed here. The tests compare the result with
// thresholds for "present" and "absent".
double Tone(const stt::Chunk& c, double hz) { return ToneAmplitude(std::span<const uint8_t>(c), 16000, hz); }

// pactl ends its answers with a newline, which would spoil a module number or sink name used as an
// argument later.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORLEX_REQUIRE_PULSE();
    // The server drops a killed player's stream a moment later.
    for (int i = 0; i < 100 && !quorlex::testing::SinkInputs().empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(quorlex::testing::SinkInputs(), std::vector<std::string>{});
    // Two different pitches let a chunk tell which sink, and so which source, it came from.
    quorlex::testing::WriteToneWav(dir_.Join("440.wav"), 48000, 2, 440, 90, 0.5);
    quorlex::testing::WriteToneWav(dir_.Join("1000.wav"), 48000, 1, 1000, 90, 0.5);
  }
  void TearDown() override {
    // Players go first, so their streams are closing before the next SetUp waits for an empty
    // server. The default sink is then put back, because some tests change it; without the private
    // server, pactl is not called.
    players_.clear();
    if (std::getenv("QUORLEX_TEST_PULSE")) Pactl({"set-default-sink", "ci_sink"});
  }
  quorlex::testing::Child& Play(const std::string& file, const std::string& sink) {
    players_.push_back(quorlex::testing::Play(dir_.Join(file), sink));
    // The reference points at the child and not into the vector, so it stays valid when more
    // players are added, until TearDown clears them.
    return *players_.back();
  }
  // Waits until chunks carry every tone, then returns the chunks of the next d.
  std::vector<stt::Chunk> AfterTones(CaptureRun& run, std::vector<double> tones, std::chrono::milliseconds d) {
    // The 15 s limit covers the time a player and its sink need before the first sound arrives.
    auto end = std::chrono::steady_clock::now() + 15s;
    int chunks = 0, loud = 0;
    while (std::chrono::steady_clock::now() < end) {
      auto c = run.Next(1000ms);
      if (!c) continue;
      ++chunks;
      // Counted for the failure text alone: it tells silence from sound of the wrong pitch.
      loud += stt::LevelOf(*c) > 0.01;
      // All tones must be in one and the same chunk. That chunk is not returned; collection starts
      // with the next one, past the fade-in of the slower tone.
      bool all = true;
      for (double hz : tones) all = all && Tone(*c, hz) > 0.05;
      if (all) return run.Collect(d);
    }
    // Marks the failure without leaving the test. The empty result then fails the caller's own
    // check on the number of chunks.
    ADD_FAILURE() << "the tones never arrived in " << chunks << " chunks (" << loud << " not silent)";
    return {};
  }

  quorlex::testing::TempDir dir_;
  std::vector<std::unique_ptr<quorlex::testing::Child>> players_;
  Capture capture_;
};

TEST_F(PulseCaptureTest, SystemCarriesWhatThedefaultSinkPlays) {
  CaptureRun run(capture_, "system");
  // The player starts after the capture reports that it is running, so the tone comes in through
  // an open stream.
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing (16000 Hz 1 ch)", 5000ms));
  Play("440.wav", "ci_sink");
  auto chunks = AfterTones(run, {440}, 2000ms);
  // 2000 ms hold about 20 chunks of 100 ms; 15 leaves room for delays on a busy machine.
  ASSERT_GE(chunks.size(), 15u);
  for (const auto& c : chunks) {
    ASSERT_EQ(c.size(), 3200u);
    // The second pitch is measured as well, so noise or distortion that happened to contain 440 Hz
    // would not pass.
    EXPECT_GT(Tone(c, 440), 0.15);
    EXPECT_LT(Tone(c, 1000), 0.01);
  }
  auto levels = run.Levels();
  EXPECT_GT(levels.back(), 0.0);
}

// The 16 kHz samples of a 16-bit mono WAV file at any rate.
std::vector<int16_t> WavAt16k(const std::string& path) {
  auto bytes = base::ReadFile(path);
  EXPECT_TRUE(bytes.has_value());
  const std::string& b = *bytes;
  uint32_t rate;
  // Byte 24 of a canonical WAV header holds the sample rate. memcpy reads it without needing an
  // aligned address.
  std::memcpy(&rate, b.data() + 24, 4);
  // The data block is searched for, since other blocks may stand before it. Its size follows the
  // four-letter tag and the samples start eight bytes after the tag.
  size_t data = b.find("data");
  uint32_t size;
  std::memcpy(&size, b.data() + data + 4, 4);
  // The header may claim more than the file holds; the clamp keeps the span below inside the
  // buffer.
  size = std::min<uint32_t>(size, static_cast<uint32_t>(b.size() - data - 8));
  auto conv = *detail::newPCMConverter({static_cast<int>(rate), 1, detail::encodingInt16});
  // Mono 16-bit samples take two bytes each, so the frame count is half the size.
  auto pcm = conv.convert(std::span(reinterpret_cast<const uint8_t*>(b.data() + data + 8), size), size / 2, false);
  std::vector<int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

// RMS per 20 ms.
std::vector<double> Envelope(const std::vector<int16_t>& s) {
  std::vector<double> e;
  // 320 samples at 16 kHz are 20 ms. A shorter rest at the end is left out, since its mean would
  // not be comparable.
  for (size_t at = 0; at + 320 <= s.size(); at += 320) {
    double sum = 0;
    // Squares of full-scale samples reach about a billion, so a sum of 320 would overflow an int;
    // it is kept as a double.
    for (size_t i = at; i < at + 320; ++i) sum += static_cast<double>(s[i]) * s[i];
    e.push_back(std::sqrt(sum / 320));
  }
  return e;
}

// The best normalised correlation of the source's envelope inside the capture's.
double BestMatch(const std::vector<double>& source, const std::vector<double>& captured) {
  double best = 0;
  // The player's start inside the capture is unknown, so the source is tried at each offset in
  // steps of 20 ms. If the capture is shorter than the source, no offset fits and the result is 0.
  for (size_t lag = 0; lag + source.size() <= captured.size(); ++lag) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = static_cast<double>(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
      double x = source[i], y = captured[lag + i];
      sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    // This is Pearson's correlation: means and scale cancel out, so a different volume does not
    // lower the score.
    double den = std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
    // A stretch of constant level has no variance and would divide by zero. If rounding makes the
    // product negative, the root is NaN, the comparison is false and the offset is skipped as
    // well.
    if (den > 0) best = std::max(best, (sxy - sx * sy / n) / den);
  }
  return best;
}

TEST_F(PulseCaptureTest, SpeechArrivesInItsShape) {
  std::string wav = dir_.Join("speech.wav");
  ASSERT_EQ(quorlex::testing::Run({"espeak-ng", "-v", "en-us", "-s", "150", "-w", wav,
                                   "The quick brown fox jumps over the lazy dog."}),
            0);
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing (16000 Hz 1 ch)", 5000ms));
  run.Collect(2500ms);  // past a null sink's slow first data
  auto& player = Play("speech.wav", "ci_sink");
  auto chunks = run.Collect(5000ms);
  // Status 0 shows that the player got through the whole file and was not cut off.
  EXPECT_EQ(player.Wait(), 0);
  std::vector<int16_t> captured;
  for (const auto& c : chunks) {
    // All chunks are joined before the envelope is taken, low byte first, so the 20 ms windows run
    // across chunk boundaries.
    for (size_t i = 0; i + 1 < c.size(); i += 2) captured.push_back(static_cast<int16_t>(c[i] | (c[i + 1] << 8)));
  }
  auto source = Envelope(WavAt16k(wav));
  // More than 50 windows means over one second of speech. A nearly empty source could match almost
  // anything.
  ASSERT_GT(source.size(), 50u);
  EXPECT_GT(BestMatch(source, Envelope(captured)), 0.9);
}

TEST_F(PulseCaptureTest, MicCarriesTheMicrophone) {
  CaptureRun run(capture_, "mic");
  ASSERT_TRUE(run.WaitLog("STATUS: mic: capturing (16000 Hz 1 ch)", 5000ms));
  Play("1000.wav", "ci_mic_feed");
  Play("440.wav", "ci_sink");  // the output is not the microphone
  // Waits for the microphone's tone alone; the 440 Hz player is there to show up if the capture
  // took the output by mistake.
  auto chunks = AfterTones(run, {1000}, 2000ms);
  ASSERT_GE(chunks.size(), 15u);
  for (const auto& c : chunks) {
    EXPECT_GT(Tone(c, 1000), 0.3);
    EXPECT_LT(Tone(c, 440), 0.01);
  }
}

TEST_F(PulseCaptureTest, BothCarriesBothSourcesForAMinuteWithoutLostOrInsertedBlocks) {
  Play("440.wav", "ci_sink");
  Play("1000.wav", "ci_mic_feed");
  CaptureRun run(capture_, "both");
  auto start = std::chrono::steady_clock::now();
  auto chunks = AfterTones(run, {440, 1000}, 60000ms);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 60 s in chunks of 100 ms make 600, with 1 % of slack. A lost block lowers the count and an
  // inserted one raises it. The measured seconds include the wait for the tones and serve the
  // message.
  EXPECT_NEAR(static_cast<double>(chunks.size()), 600.0, 6.0) << "after " << seconds << " s";
  int without = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    bool both = Tone(chunks[i], 440) > 0.05 && Tone(chunks[i], 1000) > 0.05;
    // The counter rises for each chunk that lacks a tone, but details are printed for the first
    // five, so a broken run does not flood the output.
    if (!both && ++without <= 5) ADD_FAILURE() << "chunk " << i << " lacks a tone";
  }
  EXPECT_EQ(without, 0);
}

TEST_F(PulseCaptureTest, AnExcludedProcessTreeIsNotCaptured) {
  // The excluded tree: sh -> paplay (440 Hz); the other player stays in.
  auto& tree = *players_.emplace_back(std::make_unique<quorlex::testing::Child>(
      std::vector<std::string>{"sh", "-c", "paplay --device=ci_sink '" + dir_.Join("440.wav") + "'; :"}));
  Play("1000.wav", "ci_sink");
  // Both streams must exist before the capture starts; otherwise silence at 440 Hz could just mean
  // that the player was late.
  for (int i = 0; i < 100 && quorlex::testing::SinkInputs().size() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(quorlex::testing::SinkInputs().size(), 2u);

  // This is the shell's id, while the sound comes from its child. The trailing ":" in the command
  // gives the shell something left to do, so it cannot replace itself with paplay and the test
  // does cover a child process.
  int root = tree.pid();
  capture_.ExcludePIDs = [root] { return std::vector<int>{root}; };
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog(fmt::format("STATUS: system: capturing without pid {} (process loopback", root), 5000ms));
  auto chunks = AfterTones(run, {1000}, 2000ms);
  ASSERT_GE(chunks.size(), 15u);
  for (const auto& c : chunks) {
    EXPECT_GT(Tone(c, 1000), 0.3);
    // The bound is tighter than in the other tests, as the excluded tone plays into the very sink
    // being captured.
    EXPECT_LT(Tone(c, 440), 0.005);
  }
}

// The audio platform without process loopback.
class NoProcessLoopback : public wasapi::Platform {
 public:
  // Shares ownership of the real platform and hands the other calls on to it, so the device and
  // process functions behave as usual.
  explicit NoProcessLoopback(std::shared_ptr<wasapi::Platform> inner) : inner_(std::move(inner)) {}
  wasapi::HRESULT CoInitializeEx(uint32_t c) override { return inner_->CoInitializeEx(c); }
  void CoUninitialize() override { inner_->CoUninitialize(); }
  wasapi::HRESULT CreateDeviceEnumerator(std::shared_ptr<wasapi::DeviceEnumerator>* e) override {
    return inner_->CreateDeviceEnumerator(e);
  }
  base::Result<wasapi::ActivateAudioInterfaceAsyncProc> FindActivateAudioInterfaceAsync() override {
    // The one call that is not handed on. Its text reappears inside the status line that the test
    // below compares in full.
    return base::Fail("no ActivateAudioInterfaceAsync here");
  }
  std::unique_ptr<wasapi::ProcessHandle> OpenProcess(uint32_t a, bool i, uint32_t pid) override {
    return inner_->OpenProcess(a, i, pid);
  }
  bool QueryFullProcessImageName(const wasapi::ProcessHandle& h, uint32_t f, std::string* p) override {
    return inner_->QueryFullProcessImageName(h, f, p);
  }

 private:
  std::shared_ptr<wasapi::Platform> inner_;
};

TEST_F(PulseCaptureTest, WithoutExclusionTheWholeOutputIsCapturedAfterAStatusLine) {
  capture_.Options.Platform = std::make_shared<NoProcessLoopback>(wasapi::DefaultPlatform());
  // An id to exclude is needed: without one there is no reason to try process loopback, and the
  // failure would not occur.
  capture_.ExcludePIDs = [] { return std::vector<int>{1}; };
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing (16000 Hz 1 ch)", 5000ms));
  // The warning must be the first line, before the line that reports plain capture.
  EXPECT_EQ(run.Logs().front(),
            "STATUS: process loopback failed (process loopback unavailable: no ActivateAudioInterfaceAsync here); the "
            "dubbing may be heard by the recognizer");
  Play("440.wav", "ci_sink");
  EXPECT_GE(AfterTones(run, {440}, 1000ms).size(), 8u);
}

TEST_F(PulseCaptureTest, UnloadingTheSinkInUseReconnectsToTheNewDefault) {
  // pactl prints the new module's number, which is needed for unloading it later.
  std::string module = Trimmed(Pactl({"load-module", "module-null-sink", "sink_name=ci_vanishing"}));
  // The sink becomes the default before the capture starts, so the capture opens on a device that
  // can then be taken away.
  Pactl({"set-default-sink", "ci_vanishing"});
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing (16000 Hz 1 ch)", 5000ms));
  Pactl({"unload-module", module});
  ASSERT_TRUE(run.WaitLog("STATUS: audio device invalidated, reconnecting (system)", 5000ms));
  // The line after reconnecting has the same text as the first one, so a search for it could find
  // the old entry. Counting to three entries waits for the new one.
  for (int i = 0; i < 200 && run.Logs().size() < 3; ++i) std::this_thread::sleep_for(25ms);
  auto logs = run.Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2], "STATUS: system: capturing (16000 Hz 1 ch)");
  // The server chooses the next default itself, so the test asks for it instead of assuming a
  // name.
  std::string now = Trimmed(Pactl({"get-default-sink"}));
  Play("440.wav", now);
  EXPECT_GE(AfterTones(run, {440}, 1000ms).size(), 8u) << "on " << now;
}

TEST_F(PulseCaptureTest, SwitchingTheDefaultSinkIsNoticedWithinAboutHalfASecond) {
  CaptureRun run(capture_, "system");
  ASSERT_TRUE(run.WaitLog("STATUS: system: capturing (16000 Hz 1 ch)", 5000ms));
  // The clock starts before pactl runs, so its own running time counts too. That is part of why
  // the limit is 1500 ms.
  auto switched = std::chrono::steady_clock::now();
  Pactl({"set-default-sink", "ci_mic_feed"});
  ASSERT_TRUE(run.WaitLog("STATUS: default audio endpoint switched, reconnecting (system)", 5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - switched, 1500ms);
  // The tone plays on the new default sink, so hearing it proves that the capture moved there and
  // did not just log the switch.
  Play("1000.wav", "ci_mic_feed");
  EXPECT_GE(AfterTones(run, {1000}, 1000ms).size(), 8u);
}

TEST_F(PulseCaptureTest, TheWatcherListsPlayersAndRecordersButNeverQuorlex) {
  CaptureRun own(capture_, "mic");  // this process records too
  ASSERT_TRUE(own.WaitLog("STATUS: mic: capturing", 5000ms));
  auto& player = Play("440.wav", "ci_sink");
  quorlex::testing::Recorder recorder("ci_mic");

  // The time limit ends the watch if one of the two processes never shows up; the checks on the
  // flags then fail.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 15s);
  const int self = getpid();
  bool sawPlayer = false, sawRecorder = false, sawSelf = false;
  int snapshots = 0;
  // The flags persist over snapshots, since player and recorder may first appear in different
  // ones. Each must match in id, name and direction: a player has output without input, a recorder
  // the reverse.
  auto r = WatchAudioProcesses(ctx, 50ms, [&](const std::vector<AudioProcess>& list) {
    ++snapshots;
    for (const auto& p : list) {
      sawSelf = sawSelf || p.PID == self;
      if (p.PID == player.pid() && p.Output && !p.Input && p.Name == "pacat") sawPlayer = true;
      if (p.PID == recorder.pid() && p.Input && !p.Output && p.Name == "pacat") sawRecorder = true;
    }
    // Cancelling from inside the callback ends the watch as soon as both have been seen.
    if (sawPlayer && sawRecorder) cancel();
  });
  // The watch has no successful end: it runs until its context stops it, so an error is expected
  // and it must be the cancellation.
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::IsCancelled(r.error())) << r.error().message();
  EXPECT_TRUE(sawPlayer);
  EXPECT_TRUE(sawRecorder);
  // This process is recording at the same time, so its absence comes from the filter and not from
  // a lack of activity.
  EXPECT_FALSE(sawSelf);
  EXPECT_GE(snapshots, 1);
}

}  // namespace
}  // namespace quorlex::audio
