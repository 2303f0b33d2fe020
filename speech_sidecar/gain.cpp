/*
 * Evens out chunk loudness with a running gain that the caller keeps between calls, and maps
 * volume to a target level.
 */
#include "speech_sidecar/gain.h"

#include <algorithm>
#include <cmath>

namespace quorlex::speak {

void levelChunk(const float* x, int32_t n, float target, float& gain, std::vector<float>& out) {
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (n <= 0) return;
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i];
  float rms = std::sqrt(sum / static_cast<float>(n));
  // With gain 2, target 0.158 and rms 0.1 the step is (1.58 - 2) / 3, giving 1.86.
  if (rms > 0.005f) gain = gain + (std::min(8.0f, target / rms) - gain) / 3.0f;
  for (int32_t i = 0; i < n; ++i) {
    float y = x[i] * gain;
    float mag = std::fabs(y);
    if (mag > 0.9f) {
      float sign = y < 0 ? -1.0f : 1.0f;
      // Overshoot above 0.9 is quartered: 1.1 gives 0.95, and 1.3 or more gives 1.
      y = sign * std::min(1.0f, 0.9f + (mag - 0.9f) * 0.25f);
    }
    out[static_cast<size_t>(i)] = y;
  }
}

float targetLevelForVolume(double value) {
  if (std::isnan(value)) value = 0;
  double v = std::min(3.0, std::max(0.1, value));
  float exponent = (20.0f * static_cast<float>(std::log10(v)) - 16.0f) / 20.0f;
  return std::pow(10.0f, exponent);
}

}  // namespace quorlex::speak
