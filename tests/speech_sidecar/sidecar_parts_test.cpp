// Command line, levelling and counting helpers of the sidecar.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "speech_sidecar/command_line.h"
#include "speech_sidecar/gain.h"
#include "speech_sidecar/synthesizer.h"

namespace quorlex::speak {
namespace {

TEST(ArgValue, FindsTheValueAfterTheFirstExactFlag) {
  struct Case {
    std::vector<const char*> argv;
    std::string want;
  };
  // The word after the flag is taken as it is, even if it looks like a flag. A missing flag and a
  // flag without a value both give empty text, so a caller cannot tell them apart.
  const Case cases[] = {
      {{"QuorlexSpeak"}, ""},
      {{"QuorlexSpeak", "--model"}, ""},
      {{"QuorlexSpeak", "--model", "/m"}, "/m"},
      {{"QuorlexSpeak", "x", "--model", "/m", "--model", "/n"}, "/m"},
      {{"QuorlexSpeak", "--MODEL", "/m"}, ""},
      {{"--model", "/m"}, ""},  // the program name is never a flag
      {{"QuorlexSpeak", "--threads", "2", "--model"}, ""},
      {{"QuorlexSpeak", "--model", "--threads"}, "--threads"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argValue(static_cast<int>(c.argv.size()), c.argv.data(), "--model"), c.want);
  }
}

TEST(ThreadCount, ReadsALeadingInteger) {
  struct Case {
    std::string value;
    int want;
  };
  // Empty text means the default of 4. Otherwise reading stops at the first character that is no
  // digit, so "0x10" gives 0, a negative number passes through, and a value too large for int ends
  // at its maximum.
  const Case cases[] = {{"", 4},      {"2", 2},     {"  8", 8},   {"+3", 3}, {"-1", -1},
                        {"12abc", 12}, {"many", 0}, {"0x10", 0},  {"99999999999999", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(threadCount(c.value), c.want) << c.value;
}

TEST(LevelChunk, MovesGainAThirdTowardTheTarget) {
  // RMS 0.02 with target 0.158: gain 2 -> 2 + (7.9 - 2) / 3.
  std::vector<float> chunk(480);
  // All samples have the same magnitude, so the RMS is 0.02 whatever the signs.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = (i % 2 ? 0.02f : -0.02f);
  float gain = kInitialGain;
  std::vector<float> out;
  levelChunk(chunk.data(), static_cast<int32_t>(chunk.size()), kInitialTargetLevel, gain, out);
  EXPECT_NEAR(gain, 3.9667f, 1e-3);
  ASSERT_EQ(out.size(), chunk.size());
  // The chunk is scaled with the gain just updated, not the one passed in: 0.02 x 3.9667 = 0.0793.
  EXPECT_NEAR(out[1], 0.02f * gain, 1e-6);

  // A very loud chunk asks for less than 1 and the cap of 8 applies to quiet ones.
  std::vector<float> quiet(100, 0.006f);
  // The wanted gain would be 0.158 / 0.006, about 26. The cap makes it 8, so one step leads from 2
  // to 4.
  gain = 2.0f;
  levelChunk(quiet.data(), 100, kInitialTargetLevel, gain, out);
  EXPECT_NEAR(gain, 2.0f + (8.0f - 2.0f) / 3.0f, 1e-4);
}

TEST(LevelChunk, LeavesGainForSilenceAndLimitsPeaks) {
  float gain = 2.0f;
  std::vector<float> out;
  std::vector<float> silent(64, 0.005f);
  // An RMS of 0.005 counts as silence: the gain stays, but it is still applied, 0.005 x 2 = 0.01.
  levelChunk(silent.data(), 64, kInitialTargetLevel, gain, out);
  EXPECT_EQ(gain, 2.0f);
  EXPECT_FLOAT_EQ(out[0], 0.01f);

  // A one-sample chunk whose target is twice its level keeps the gain at 2.
  const std::pair<float, float> samples[] = {{0.5f, 0.925f}, {-0.8f, -1.0f}, {0.45f, 0.9f}, {-0.2f, -0.4f}};
  for (auto [in, want] : samples) {
    float g = 2.0f;
    float x = in;
    levelChunk(&x, 1, 2.0f * std::fabs(in), g, out);
    EXPECT_FLOAT_EQ(g, 2.0f) << in;
    EXPECT_NEAR(out[0], want, 1e-6) << in;
  }
}

TEST(TargetLevelForVolume, FollowsDecibelsAndClamps) {
  EXPECT_NEAR(targetLevelForVolume(1.0), 0.1585f, 1e-4);
  EXPECT_NEAR(targetLevelForVolume(2.0), 2 * 0.15849f, 1e-4);
  // Volume is held between 0.1 and 3, and NaN falls to the lower end.
  EXPECT_EQ(targetLevelForVolume(10.0), targetLevelForVolume(3.0));
  EXPECT_EQ(targetLevelForVolume(0.0), targetLevelForVolume(0.1));
  EXPECT_EQ(targetLevelForVolume(-5.0), targetLevelForVolume(0.1));
  EXPECT_EQ(targetLevelForVolume(std::nan("")), targetLevelForVolume(0.1));
  EXPECT_NEAR(targetLevelForVolume(0.1), 0.015849f, 1e-5);
}

TEST(Utf16Length, CountsFromLeadBytes) {
  EXPECT_EQ(utf16Length(""), 0);
  EXPECT_EQ(utf16Length("hello"), 5);
  EXPECT_EQ(utf16Length("\xC3\xA9"), 1);
  EXPECT_EQ(utf16Length("合成"), 2);
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2);
  // One unit each for a and b, two for the four-byte character.
  EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80" "b"), 4);
}

}  // namespace
}  // namespace quorlex::speak
