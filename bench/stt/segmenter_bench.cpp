// Segmenter throughput: seconds of audio per CPU second ("audio_s/s").
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "internal/stt/segmenter.h"

namespace quorlex::stt {
namespace {

// Samples per second. scene() writes two bytes per sample, so one second of audio takes 32000
// bytes.
constexpr int kRate = 16000;

// One minute of 16 kHz PCM: background noise under bursts of a 200 Hz tone
// whose loudness wavers like speech. talkMs/pauseMs set the rhythm.
std::vector<uint8_t> scene(int talkMs, int pauseMs) {
  // A fixed seed gives the same noise on every run, so results stay comparable between runs.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 150);
  std::vector<uint8_t> pcm;
  const int total = 60 * kRate;
  for (int i = 0; i < total; i++) {
    const int ms = i * 1000 / kRate;
    // The two lengths must not both be 0, as their sum is the divisor. With 2500 and 800 the cycle
    // is 3300 ms: ms 2499 is talk, 2500 is pause, 3300 is talk again.
    const bool talking = ms % (talkMs + pauseMs) < talkMs;
    double v = noise(rng);
    if (talking) v += 6000 * (0.6 + 0.4 * std::sin(ms / 90.0)) * std::sin(2 * M_PI * 200 * i / kRate);
    const auto s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    // Low byte first: the sample 0x1234 is stored as 0x34, 0x12.
    pcm.push_back(static_cast<uint8_t>(s & 0xff));
    pcm.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xff));
  }
  return pcm;
}

void run(benchmark::State& state, const std::vector<uint8_t>& pcm) {
  size_t segments = 0;
  for (auto _ : state) {
    // A fresh segmenter per iteration keeps the state of one pass out of the next.
    segmenter s = newSegmenter(kRate);
    // 3200 bytes are 1600 samples, or 100 ms per push.
    for (size_t off = 0; off < pcm.size(); off += 3200) {
      auto out = s.Push(std::span(pcm).subspan(off, std::min<size_t>(3200, pcm.size() - off)));
      segments += out.size();
      benchmark::DoNotOptimize(out);
    }
    segments += s.Flush().size();
  }
  const double seconds = static_cast<double>(pcm.size()) / (2.0 * kRate);
  state.counters["audio_s/s"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["segments"] = static_cast<double>(segments) / static_cast<double>(state.iterations());
}

void BM_SegmenterSpeechWithPauses(benchmark::State& state) {
  // Static, so the scene is built once even when the library calls this function again to settle
  // the iteration count.
  static const std::vector<uint8_t> pcm = scene(2500, 800);
  run(state, pcm);
}
BENCHMARK(BM_SegmenterSpeechWithPauses)->Unit(benchmark::kMillisecond);

void BM_SegmenterContinuousTalk(benchmark::State& state) {
  static const std::vector<uint8_t> pcm = scene(60000, 0);
  run(state, pcm);
}
BENCHMARK(BM_SegmenterContinuousTalk)->Unit(benchmark::kMillisecond);

void BM_SegmenterQuietRoom(benchmark::State& state) {
  static const std::vector<uint8_t> pcm = scene(0, 1000);
  run(state, pcm);
}
BENCHMARK(BM_SegmenterQuietRoom)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlex::stt
