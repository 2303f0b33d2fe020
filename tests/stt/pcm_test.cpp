/*
 * Checks how 16-bit PCM bytes become a loudness level between 0 and 1, and how they are wrapped in
 * a 44-byte WAV header. Inputs are built byte by byte, so the expected results do not depend on
 * the machine's byte order.
 */
#include "internal/stt/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace quorlex::stt {
namespace {

// Writes each sample low byte first. For example, -3000 is 0xF448 and becomes 0x48, 0xF4.
std::vector<uint8_t> samples(const std::vector<int16_t>& s) {
  std::vector<uint8_t> out;
  for (int16_t v : s) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xff));
  }
  return out;
}

TEST(LevelOf, Cases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pcm;
    double want;
  };
  std::vector<uint8_t> odd = samples({3000, -3000});
  odd.push_back(0x7f);  // a trailing odd byte is not a sample
  // The level is the RMS divided by 6000 and capped at 1, so a square wave of 3000 gives 0.5.
  // Inputs without one whole sample must give 0 and not divide by zero.
  const Case cases[] = {
      {"full-scale square", samples({32767, -32767, 32767, -32767}), 1.0},
      {"beyond full scale clamps", samples({-32768, -32768}), 1.0},
      {"silence", samples({0, 0, 0, 0}), 0.0},
      {"empty", {}, 0.0},
      {"one byte", {0x40}, 0.0},
      {"half of 6000", samples({3000, -3000, 3000, -3000}), 0.5},
      {"rms of 3 and 4 scaled", samples({600, 800, -600, -800}), std::sqrt((600.0 * 600 + 800.0 * 800) / 2) / 6000},
      {"odd trailing byte ignored", odd, 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LevelOf(c.pcm), c.want) << c.name;
}

TEST(WAV, HeaderBytesForKnownInput) {
  std::vector<uint8_t> pcm(32000);
  // Neighbouring bytes differ, so a shifted or reordered payload would not compare equal.
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> wav = WAV(16000, 1, pcm);
  ASSERT_EQ(wav.size(), 32044u);
  // The RIFF size leaves out its own first 8 bytes: 32044 - 8 = 32036, or 0x7d24, stored low byte
  // first.
  const uint8_t header[44] = {
      'R', 'I', 'F', 'F', 0x24, 0x7d, 0x00, 0x00,  // 32036
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      0x10, 0x00, 0x00, 0x00,                      // format block 16
      0x01, 0x00,                                  // PCM
      0x01, 0x00,                                  // one channel
      0x80, 0x3e, 0x00, 0x00,                      // 16000 Hz
      0x00, 0x7d, 0x00, 0x00,                      // 32000 bytes per second
      0x02, 0x00,                                  // bytes per sample frame
      0x10, 0x00,                                  // 16 bits
      'd', 'a', 't', 'a', 0x00, 0x7d, 0x00, 0x00,  // 32000 bytes of data
  };
  EXPECT_EQ(std::vector<uint8_t>(wav.begin(), wav.begin() + 44), std::vector<uint8_t>(header, header + 44));
  EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 44, wav.end()), pcm);
}

TEST(WAV, StereoAndEmpty) {
  const std::vector<uint8_t> wav = WAV(48000, 2, {});
  ASSERT_EQ(wav.size(), 44u);
  // The top byte is widened to unsigned first, because shifting a promoted int by 24 could reach
  // the sign bit.
  auto u32 = [&](size_t at) { return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t(wav[at + 3]) << 24; };
  auto u16 = [&](size_t at) { return wav[at] | wav[at + 1] << 8; };
  EXPECT_EQ(u32(4), 36u);
  EXPECT_EQ(u16(22), 2);
  EXPECT_EQ(u32(24), 48000u);
  // 48000 frames of 2 channels with 2 bytes each make 192000 bytes per second.
  EXPECT_EQ(u32(28), 192000u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u32(40), 0u);
}

}  // namespace
}  // namespace quorlex::stt
