// Automatic gain and soft limiter applied to every synthesised chunk.
#pragma once

#include <cstdint>
#include <vector>

namespace quorlex::speak {

inline constexpr float kInitialTargetLevel = 0.158f;  // about -16 dBFS RMS
inline constexpr float kInitialGain = 2.0f;

// Moves gain a third of the way toward target / rms (at most 8) when the
// chunk is loud enough to measure, then writes the amplified, soft-limited
// samples to out.
void levelChunk(const float* x, int32_t n, float target, float& gain, std::vector<float>& out);

// The target RMS level for a "volume" factor: v clamped to 0.1..3, then
// 20*log10(v) - 16 dB.
float targetLevelForVolume(double value);

}  // namespace quorlex::speak
