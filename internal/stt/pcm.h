// Small functions on the pipeline's PCM (16-bit signed little-endian).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorlex::stt {

// Root mean square of the samples; 0 for fewer than 2 bytes. A trailing odd
// byte is ignored.
double pcmRMS(std::span<const uint8_t> pcm);

// The level of a chunk for a level meter, between 0 and 1 (RMS / 6000).
double LevelOf(std::span<const uint8_t> pcm);

// A WAV file (44-byte header, then the PCM) of 16-bit samples.
std::vector<uint8_t> WAV(int sampleRate, int channels, std::span<const uint8_t> pcm);

}  // namespace quorlex::stt
