// Converter throughput: seconds of 48 kHz stereo float audio turned into
// pipeline PCM per CPU second ("audio_s/s"), in 10 ms packets as a device
// delivers them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "internal/audio/detail/convert.h"

namespace quorlex::audio::detail {
namespace {

// Measures converter throughput by feeding one second of sine wave, cut into 10 ms packets,
// through a pcmConverter. The float benchmark also pushes the result through a chunkFramer and
// drains it, while the 16-bit one stops at the converter. Input is prepared before timing starts,
// and the converter is kept across iterations, as in a running stream. One iteration is one second
// of audio, so the iteration rate is directly the audio seconds per CPU second.
void BM_Convert48kStereoFloat(benchmark::State& state) {
  constexpr int kRate = 48000;
  constexpr int kPacket = 480;
  std::vector<float> second(kRate * 2);
  for (int i = 0; i < kRate; ++i) {
    float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / kRate));
    // Samples are interleaved left then right, and the right channel is the left one inverted.
    second[2 * i] = v;
    second[2 * i + 1] = -v;
  }
  std::vector<uint8_t> bytes(second.size() * 4);
  std::memcpy(bytes.data(), second.data(), bytes.size());
  pcmConverter conv = *newPCMConverter({kRate, 2, encodingFloat32});
  chunkFramer framer;
  size_t out = 0;
  for (auto _ : state) {
    for (int at = 0; at < kRate; at += kPacket) {
      // A stereo float frame is 2 * 4 = 8 bytes, so the packet at frame 480 starts at byte 3840
      // and is 3840 bytes long.
      auto pcm = conv.convert(std::span(bytes).subspan(static_cast<size_t>(at) * 8, kPacket * 8), kPacket, false);
      framer.push(pcm);
      while (auto c = framer.next()) out += c->size();
    }
  }
  benchmark::DoNotOptimize(out);
  state.counters["audio_s/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert48kStereoFloat)->Unit(benchmark::kMillisecond);

void BM_Convert44k1Int16Stereo(benchmark::State& state) {
  constexpr int kRate = 44100;
  // 441 frames are 10 ms at 44.1 kHz, so 100 packets make up the second exactly.
  constexpr int kPacket = 441;
  std::vector<int16_t> second(kRate * 2);
  for (int i = 0; i < kRate * 2; ++i) second[i] = static_cast<int16_t>(8000 * std::sin(i * 0.01));
  std::vector<uint8_t> bytes(second.size() * 2);
  std::memcpy(bytes.data(), second.data(), bytes.size());
  pcmConverter conv = *newPCMConverter({kRate, 2, encodingInt16});
  size_t out = 0;
  for (auto _ : state) {
    for (int at = 0; at + kPacket <= kRate; at += kPacket) {
      // A frame is 2 * 2 = 4 bytes here: the packet at frame 441 starts at byte 1764.
      out += conv.convert(std::span(bytes).subspan(static_cast<size_t>(at) * 4, kPacket * 4), kPacket, false).size();
    }
  }
  benchmark::DoNotOptimize(out);
  state.counters["audio_s/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert44k1Int16Stereo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlex::audio::detail
BENCHMARK_MAIN();
