// The segmenter on real speech, synthesised at test time with espeak-ng and
// converted to 16 kHz mono with sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/process.h"
#include "internal/stt/segmenter.h"
#include "tests/support/temp_dir.h"

namespace quorlex::stt {
namespace {

// 16000 samples per second at 2 bytes each make 32 bytes per millisecond.
constexpr size_t kBytesPerMs = 32;

// Runs a program from the search path with its output discarded; true on
// exit status 0.
bool runQuiet(std::vector<std::string> argv) {
  platform::process::Options options;
  options.Path = platform::process::ChooseProgram({.Name = argv[0]});
  // A program that is not found counts as a failed run, so callers need only one check.
  if (options.Path.empty()) return false;
  // Args holds the arguments without the program name, which is already in Path.
  options.Args.assign(argv.begin() + 1, argv.end());
  auto child = platform::process::Process::Start(std::move(options));
  return child && (*child)->Wait().Success();
}

// Raw audio has no header, so sox must be told the format before every raw file name, for input
// and output alike.
const std::vector<std::string> kRaw = {"-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An unreadable file gives an empty result. An odd last byte is dropped, so 7 bytes become 6 and
// only whole samples remain.
std::vector<uint8_t> readPCM(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return {};
  std::vector<uint8_t> pcm(data->begin(), data->end());
  pcm.resize(pcm.size() / 2 * 2);
  return pcm;
}

// Gives each test its own folder and the helpers that run the speech tools. The helpers reuse
// fixed file names inside it, so a later call overwrites the files of an earlier one; results are
// therefore returned in memory.
class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing tools give this one
    // message and not a chain of later errors.
    if (!runQuiet({"espeak-ng", "--version"}) || !runQuiet({"sox", "--version"})) {
      FAIL() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
    }
  }

  // One sentence as 16 kHz PCM.
  std::vector<uint8_t> speak(const std::string& text, const std::string& rate = "150") {
    const std::string wav = dir.Join("speech.wav");
    const std::string raw = dir.Join("speech.raw");
    // espeak-ng writes a WAV at its own sample rate; the sox call after it resamples to 16 kHz and
    // drops the header.
    EXPECT_TRUE(runQuiet({"espeak-ng", "-v", "en-us", "-s", rate, "-g", "0", "-w", wav, text}));
    EXPECT_TRUE(runQuiet(concat({"sox", wav}, concat(kRaw, {raw}))));
    return readPCM(raw);
  }

  // How long the sound in the PCM lasts without its leading and trailing
  // silence, measured by sox.
  size_t soundMs(const std::vector<uint8_t>& pcm) {
    const std::string in = dir.Join("in.raw");
    const std::string out = dir.Join("trimmed.raw");
    EXPECT_TRUE(base::WriteFile(in, std::string(pcm.begin(), pcm.end())).has_value());
    // With these arguments the silence effect trims only the start, so the audio is reversed,
    // trimmed again and turned back.
    EXPECT_TRUE(runQuiet(concat(concat(concat({"sox"}, kRaw), {in}), concat(kRaw, {out, "silence", "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%", "reverse"}))));
    return readPCM(out).size() / kBytesPerMs;
  }

  // Steady white noise (repeatable) mixed under the PCM at full volume.
  std::vector<uint8_t> withNoise(const std::vector<uint8_t>& pcm, const std::string& volume) {
    const std::string in = dir.Join("clean.raw");
    const std::string noise = dir.Join("noise.raw");
    const std::string out = dir.Join("noisy.raw");
    EXPECT_TRUE(base::WriteFile(in, std::string(pcm.begin(), pcm.end())).has_value());
    // Makes the noise as long as the input: 96000 bytes / 32000 gives 3 seconds.
    const std::string seconds = std::to_string(static_cast<double>(pcm.size()) / (kBytesPerMs * 1000));
    EXPECT_TRUE(runQuiet(concat({"sox", "-R", "-n"}, concat(kRaw, {noise, "synth", seconds, "whitenoise", "vol", volume}))));
    // Without explicit volumes, sox -m scales the inputs down to make room for each other; "-v 1"
    // on both keeps the speech at its level.
    EXPECT_TRUE(runQuiet(concat(concat(concat({"sox", "-m", "-v", "1"}, kRaw), {in, "-v", "1"}),
                                concat(concat(kRaw, {noise}), concat(kRaw, {out})))));
    return readPCM(out);
  }

  // Feeds the PCM in 100 ms chunks, the last one possibly shorter, and keeps only finished
  // segments. Flush comes last to collect an utterance still open at the end. The segmenter is
  // passed by reference so that the caller can read its threshold afterwards.
  static std::vector<segment> finals(segmenter& s, const std::vector<uint8_t>& pcm) {
    std::vector<segment> out;
    for (size_t off = 0; off < pcm.size(); off += 3200) {
      for (auto& seg : s.Push(std::span(pcm).subspan(off, std::min<size_t>(3200, pcm.size() - off))))
        if (seg.kind == segmentFinal) out.push_back(std::move(seg));
    }
    for (auto& seg : s.Flush()) out.push_back(std::move(seg));
    return out;
  }

  testing::TempDir dir;
};

const std::vector<std::string> kSentences = {
    "The quick brown fox jumps over the lazy dog.",
    "She sells sea shells by the sea shore.",
    "Good morning, how are you today?",
};

TEST_F(SpeechTest, SentencesBetweenPauses) {
  // Zero bytes are silent samples. 1500 ms is well above the longest pause the segmenter waits
  // for, 560 ms, so every sentence gets closed.
  const std::vector<uint8_t> pause(1500 * kBytesPerMs, 0);
  std::vector<uint8_t> scene = pause;
  std::vector<size_t> spans;
  for (const auto& text : kSentences) {
    const std::vector<uint8_t> speech = speak(text);
    ASSERT_FALSE(speech.empty());
    // Measured on the clean speech, before noise is mixed in, and used as the yardstick for both
    // cases.
    spans.push_back(soundMs(speech));
    scene.insert(scene.end(), speech.begin(), speech.end());
    scene.insert(scene.end(), pause.begin(), pause.end());
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> pcm;
    double minThreshold, maxThreshold;
  };
  // In the quiet case the threshold rests at its lower limit of 340. With noise it follows 2.8
  // times the floor, about 2.8 x 210 = 588, which lies inside the allowed band.
  const Case cases[] = {
      {"quiet room", scene, 340, 340},
      {"steady noise", withNoise(scene, "0.02"), 500, 700},  // noise RMS about 210
  };
  for (const auto& c : cases) {
    // A fresh segmenter for each case, because the noise floor it has learned would carry over.
    segmenter s = newSegmenter(16000);
    const auto got = finals(s, c.pcm);
    ASSERT_EQ(got.size(), kSentences.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      // 300 ms of pre-roll, the sound, 180 ms of its trailing silence.
      const double ms = static_cast<double>(got[i].pcm.size()) / kBytesPerMs;
      // A sentence with 2400 ms of sound should give about 2880 ms. The 150 ms of slack allows for
      // whole 20 ms frames and for sox and the segmenter judging the edges of a sound differently.
      EXPECT_NEAR(ms, static_cast<double>(spans[i] + 480), 150) << c.name << ", sentence " << i;
    }
    EXPECT_GE(s.threshold, c.minThreshold) << c.name;
    EXPECT_LE(s.threshold, c.maxThreshold) << c.name;
  }
}

TEST_F(SpeechTest, LongTalkIsSplit) {
  const std::vector<uint8_t> pause(1500 * kBytesPerMs, 0);
  // The text has no punctuation and is spoken faster than the default, so that the voice makes few
  // pauses where the segmenter could end an utterance.
  const std::vector<uint8_t> speech = speak(
      "and then we walked along the river for a very long time talking about the weather the mountains the "
      "little villages we had seen the people we had met and all the things we still wanted to do before the "
      "end of the summer when everyone would go back home to the city",
      "200");
  // Checks the premise of the test: the talk must clearly outlast the 8 second limit.
  ASSERT_GT(speech.size(), 9000 * kBytesPerMs);
  std::vector<uint8_t> pcm = pause;
  pcm.insert(pcm.end(), speech.begin(), speech.end());
  pcm.insert(pcm.end(), pause.begin(), pause.end());

  segmenter s = newSegmenter(16000);
  const auto got = finals(s, pcm);
  ASSERT_GE(got.size(), 2u);
  for (const auto& seg : got) EXPECT_LE(seg.pcm.size(), 8000 * kBytesPerMs);
  // A forced split leaves no gap: the two pieces are one stretch of the input.
  std::vector<uint8_t> joined = got[0].pcm;
  joined.insert(joined.end(), got[1].pcm.begin(), got[1].pcm.end());
  // The joined bytes must occur in the input as one run, so a byte lost or repeated at the seam
  // would make the search fail.
  EXPECT_NE(std::search(pcm.begin(), pcm.end(), joined.begin(), joined.end()), pcm.end());
}

}  // namespace
}  // namespace quorlex::stt
