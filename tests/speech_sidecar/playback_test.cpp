// What QuorlexSpeak plays, heard from the private PulseAudio sink's monitor:
// levelling, voices, mute, volume and flush.
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/speech_sidecar/monitor.h"
#include "tests/speech_sidecar/speak_child.h"
#include "tests/support/services.h"
#include "tests/support/tiny_kokoro.h"

namespace quorlex::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::StartsWith;

std::string Sentences(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "Hello world. ";
  return s;
}

struct Job {
  std::vector<std::string> lines;
  base::TimePoint done{};
  int64_t ms = -1;
};

// Collects the child's output up to and including the done event of this id. If the lines run out
// first, ms stays -1, which callers check for.
Job WaitDone(SpeakChild& child, int64_t id) {
  Job job;
  // The trailing comma keeps id 1 from matching the event of id 12.
  const std::string prefix = R"({"ev":"done","id":)" + std::to_string(id) + ",";
  while (auto line = child.NextLine()) {
    job.lines.push_back(*line);
    if (line->starts_with(prefix)) {
      job.done = base::Now();
      // The 5 skips the characters of "ms": and stoll stops at the first non-digit, so whatever
      // follows the number does not matter.
      job.ms = std::stoll(line->substr(line->find(R"("ms":)") + 5));
      break;
    }
  }
  return job;
}

class SpeakPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORLEX_REQUIRE_PULSE();
    ASSERT_FALSE(TinyKokoroDir().empty());
    // The recorder runs before the child starts, so nothing the child plays can be missed. Reading
    // the ready line here leaves job events for the tests to read.
    monitor_ = std::make_unique<SinkMonitor>();
    ASSERT_TRUE(monitor_->ok()) << "no audio from the sink monitor";
    child_ = std::make_unique<SpeakChild>(std::vector<std::string>{"--model", TinyKokoroDir()});
    ASSERT_THAT(child_->NextLine().value_or(""), StartsWith(R"({"ev":"ready")"));
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so the child may not exist. Its input is closed
    // before the wait because that is its cue to exit.
    if (child_ && child_->started()) {
      child_->CloseInput();
      EXPECT_EQ(child_->Wait().Code, 0);
    }
  }

  // Speaks the text and returns what the monitor heard from the job's first
  // loud sample to its done event.
  std::vector<float> SpeakAndHear(int64_t id, const std::string& text, int sid = 0, Job* jobOut = nullptr) {
    // Silence first, so that the mark lies after any earlier job and FirstLoud cannot pick up that
    // job's tail.
    EXPECT_TRUE(monitor_->WaitQuiet()) << "earlier audio does not end";
    size_t mark = monitor_->Mark();
    // The text goes into the JSON unescaped, so it must not contain quotes, backslashes or control
    // characters.
    child_->Send(R"({"cmd":"speak","id":)" + std::to_string(id) + R"(,"text":")" + text + R"(","sid":)" +
                 std::to_string(sid) + "}\n");
    Job job = WaitDone(*child_, id);
    EXPECT_GE(job.ms, 0) << "no done event";
    size_t end = monitor_->IndexAt(job.done + milliseconds(300));
    EXPECT_TRUE(monitor_->WaitFor(end));
    if (jobOut) *jobOut = job;
    auto first = monitor_->FirstLoud(mark);
    // An empty result means nothing loud was heard, which the mute test relies on.
    if (!first) return {};
    return monitor_->Samples(*first, end);
  }

  // The loud stretch of heard audio, edges trimmed by 50 ms.
  static std::vector<float> Voiced(const std::vector<float>& heard) {
    // Searches for the end of the last loud 10 ms window but not for a start: the input is
    // expected to begin at its first loud sample, as SpeakAndHear returns it. Pauses in between
    // are kept. With less than 0.1 s up to that end, trimming would leave nothing, so the result
    // is empty.
    const size_t w = SinkMonitor::kRate / 100;
    size_t last = 0;
    for (size_t i = 0; i + w <= heard.size(); i += w) {
      if (Rms(std::vector<float>(heard.begin() + i, heard.begin() + i + w)) > 0.01f) last = i + w;
    }
    const size_t edge = SinkMonitor::kRate / 20;
    if (last < 2 * edge) return {};
    return std::vector<float>(heard.begin() + edge, heard.begin() + (last - edge));
  }

  static std::vector<float> Tail(const std::vector<float>& x, double seconds) {
    size_t n = std::min(x.size(), static_cast<size_t>(seconds * SinkMonitor::kRate));
    return std::vector<float>(x.end() - n, x.end());
  }

  std::unique_ptr<SinkMonitor> monitor_;
  std::unique_ptr<SpeakChild> child_;
};

TEST_F(SpeakPlayback, LevelsSpeechTowardTheTargetInTheSpeakersVoice) {
  // The tone's own RMS is 0.212; the gain starts at 2 and settles on 0.158.
  auto voiced = Voiced(SpeakAndHear(1, Sentences(14), 0));
  ASSERT_GT(voiced.size(), size_t(SinkMonitor::kRate * 4));
  // The first quarter second, while the gain is still high: 2 * 0.212 is about 0.42. The head must
  // exceed 0.25 and the tail may reach at most 0.208, so a constant level cannot pass both checks.
  std::vector<float> head(voiced.begin(), voiced.begin() + SinkMonitor::kRate / 4);
  auto tail = Tail(voiced, 0.3);
  EXPECT_GT(Rms(head), 0.25f);
  EXPECT_NEAR(Rms(tail), 0.158f, 0.05f);
  EXPECT_GT(ToneShare(tail, 440), 0.8);

  // The speaker shows in the pitch: sid 0 sounds at 440 Hz and sid 1 at 660 Hz, so the near
  // absence of 440 proves the switch.
  auto second = Voiced(SpeakAndHear(2, Sentences(3), 1));
  ASSERT_FALSE(second.empty());
  EXPECT_GT(ToneShare(second, 660), 0.8);
  EXPECT_LT(ToneShare(second, 440), 0.05);
}

TEST_F(SpeakPlayback, MutePlaysSilenceButJobsStillFinishOnTime) {
  child_->Send(R"({"cmd":"mute","on":true})" "\n");
  Job job;
  auto heard = SpeakAndHear(1, Sentences(4), 0, &job);
  EXPECT_TRUE(heard.empty()) << "muted speech was heard (RMS " << Rms(heard) << ")";
  // Four sentences of the tiny model last 1.6 s; muted, the samples still play out.
  EXPECT_GE(job.ms, 1400);
  // The lower bound would catch muting that drops samples and finishes early; the upper one leaves
  // room for synthesis and start-up.
  EXPECT_LE(job.ms, 6000);
  int progress = 0;
  for (const auto& l : job.lines) progress += l.starts_with(R"({"ev":"progress")");
  EXPECT_GE(progress, 5);

  // Speaking again in the same process shows that the silence came from the mute and that it can
  // be lifted.
  child_->Send(R"({"cmd":"mute","on":false})" "\n");
  EXPECT_FALSE(Voiced(SpeakAndHear(2, Sentences(2))).empty());
}

TEST_F(SpeakPlayback, VolumeThreeIsLouderThanOne) {
  child_->Send(R"({"cmd":"volume","value":1})" "\n");
  // Just the last 0.3 s is compared, after the levelling gain has had time to settle, so its high
  // start does not blur the ratio.
  float normal = Rms(Tail(Voiced(SpeakAndHear(1, Sentences(12))), 0.3));
  child_->Send(R"({"cmd":"volume","value":3})" "\n");
  float loud = Rms(Tail(Voiced(SpeakAndHear(2, Sentences(12))), 0.3));
  // Without this floor, a nearly silent first job would let the ratio below pass on noise.
  EXPECT_GT(normal, 0.05f);
  EXPECT_GT(loud, 2.0f * normal) << normal << " -> " << loud;
}

TEST_F(SpeakPlayback, FlushSilencesAtOnce) {
  ASSERT_TRUE(monitor_->WaitQuiet());
  size_t mark = monitor_->Mark();
  child_->Send(R"({"cmd":"speak","id":5,"text":")" + Sentences(25) + R"("})" "\n");
  // Wait until the voice is heard, then let it play a little.
  auto deadline = base::Now() + std::chrono::seconds(15);
  while (!monitor_->FirstLoud(mark) && base::Now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(monitor_->FirstLoud(mark)) << "nothing was heard";
  std::this_thread::sleep_for(milliseconds(500));
  // Taken before the send, so the limit below covers the command's way to the child as well as the
  // event's way back.
  auto flushed = base::Now();
  child_->Send(R"({"cmd":"flush"})" "\n");
  // A flushed job still reports done, so a caller waiting on its id is released.
  Job job = WaitDone(*child_, 5);
  ASSERT_GE(job.ms, 0);
  EXPECT_LT(job.done - flushed, milliseconds(600));
  // The voice stops with the device buffer, long before its ten seconds,
  // and stays silent.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  size_t now = monitor_->Mark();
  auto heard = monitor_->Samples(mark, now);
  auto first = monitor_->FirstLoud(mark);
  ASSERT_TRUE(first);
  const size_t w = SinkMonitor::kRate / 100;
  size_t last = 0;
  for (size_t i = 0; i + w <= heard.size(); i += w) {
    // heard starts at mark, so mark is added to make last comparable with first and now, which
    // index the whole recording.
    if (Rms(std::vector<float>(heard.begin() + i, heard.begin() + i + w)) > 0.01f) last = mark + i + w;
  }
  // The voice may span 2.5 s at most: the half second of listening plus polling, flush and buffer
  // delays. Unflushed, 25 sentences at 0.4 s would last about 10 s.
  EXPECT_LT(double(last - *first) / SinkMonitor::kRate, 2.5);
  // Of the 1.5 s slept after the done event, at least the final second must be silent, so speech
  // that resumed after the flush would fail here.
  EXPECT_GE(now - last, size_t(SinkMonitor::kRate));
}

}  // namespace
}  // namespace quorlex::testing
