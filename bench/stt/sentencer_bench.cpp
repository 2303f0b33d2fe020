// Sentencer throughput: sentences and clause pieces per CPU second ("sentences/s").
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "internal/stt/sentencer.h"

namespace quorlex::stt {
namespace {

// Final texts as an engine reports them: utterances that do not line up with
// sentence ends, the three pieces repeated 200 times.
std::vector<std::string> repeated(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (int i = 0; i < 200; i++) out.insert(out.end(), pieces.begin(), pieces.end());
  return out;
}

const std::vector<std::string> kEnglish = {
    "so the next thing we look at is Mr. Smith's result, which is 3.5 times",
    "larger than expected. Why would that be? Well... the U.S. data",
    "came in at 5 p.m. and nobody checked it. \"Really?\" he asked. Yes.",
};

const std::vector<std::string> kChinese = {
    "我们今天要讲的是光的折射，这个现象在日常生活中",
    "非常常见。比如说你把一根筷子放进水里，它看起来就像",
    "折断了一样！为什么会这样呢？因为光从水进入空气时改变了方向。",
};

// Talk without any full stop: everything is cut at clause boundaries.
const std::vector<std::string> kRunOn = {
    "and then we went down to the river because the weather was nice",
    "and the children wanted to swim while we sat on the bank, talking about",
    "everything we had seen so far until the sun went down over the hills",
};

void run(benchmark::State& state, const std::vector<std::string>& texts) {
  size_t pieces = 0;
  for (auto _ : state) {
    Sentencer s = NewSentencer(2, 28);
    for (const auto& t : texts) {
      auto out = s.Push(t);
      pieces += out.size();
      benchmark::DoNotOptimize(out);
    }
    pieces += s.Flush().size();
  }
  state.counters["sentences/s"] = benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate);
  state.counters["per_run"] = static_cast<double>(pieces) / static_cast<double>(state.iterations());
}

void BM_SentencerEnglish(benchmark::State& state) { run(state, repeated(kEnglish)); }
BENCHMARK(BM_SentencerEnglish)->Unit(benchmark::kMillisecond);

void BM_SentencerChinese(benchmark::State& state) { run(state, repeated(kChinese)); }
BENCHMARK(BM_SentencerChinese)->Unit(benchmark::kMillisecond);

void BM_SentencerRunOnClauses(benchmark::State& state) { run(state, repeated(kRunOn)); }
BENCHMARK(BM_SentencerRunOnClauses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlex::stt
