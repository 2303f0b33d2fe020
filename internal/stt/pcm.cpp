/*
 * Measures the loudness of 16-bit PCM and wraps such audio in a WAV header.
 */
#include "internal/stt/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorlex::stt {

double pcmRMS(std::span<const uint8_t> pcm) {
  const size_t n = pcm.size() / 2;
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    // Built from single bytes, low byte first, so neither alignment nor the machine's byte order
    // matters.
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i]) | (static_cast<uint16_t>(pcm[2 * i + 1]) << 8));
    sum += static_cast<double>(s) * s;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// An RMS of 3000 gives 0.5; 6000 and above give 1.
double LevelOf(std::span<const uint8_t> pcm) { return std::min(1.0, pcmRMS(pcm) / 6000); }

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + std::strlen(tag)); }

}  // namespace

std::vector<uint8_t> WAV(int sampleRate, int channels, std::span<const uint8_t> pcm) {
  // The header's size fields hold 32 bits, so the PCM must stay below 4 GiB less 36 bytes.
  const auto length = static_cast<uint32_t>(pcm.size());
  std::vector<uint8_t> out;
  out.reserve(44 + pcm.size());
  putTag(out, "RIFF");
  // 36 is the 44-byte header less the 8 bytes up to the end of this field.
  putU32(out, 36 + length);
  putTag(out, "WAVEfmt ");
  putU32(out, 16);
  putU16(out, 1);
  putU16(out, static_cast<uint16_t>(channels));
  putU32(out, static_cast<uint32_t>(sampleRate));
  // For 16000 Hz mono this is 32000 bytes a second, and the next field 2 bytes per sample frame.
  putU32(out, static_cast<uint32_t>(sampleRate * channels * 2));
  putU16(out, static_cast<uint16_t>(channels * 2));
  putU16(out, 16);
  putTag(out, "data");
  putU32(out, length);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace quorlex::stt
