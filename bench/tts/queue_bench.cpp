// The dubbing queue's own cost per part: enqueue (cleaning, weighing,
// sending) and the started, progress and done reports that finish it.
#include <benchmark/benchmark.h>

#include "internal/tts/queue.h"

namespace {

using namespace quorlex;

class NullBackend : public tts::Backend {
 public:
  base::Result<void> Flush() override { return {}; }
  base::Result<void> Mute(bool) override { return {}; }
  base::Result<void> Speak(int64_t, const std::string&, double) override { return {}; }
  base::Result<void> Volume(double) override { return {}; }
};

void BM_QueuePerPart(benchmark::State& state) {
  auto q = tts::NewQueue({.SpellAcronyms = true});
  q->SetBackend(std::make_shared<NullBackend>());
  const std::string text = "The **NASA** probe reached orbit — and sent its first images home.";
  int64_t seq = 0;
  for (auto _ : state) {
    q->Enqueue(seq / 3, text);
    ++seq;
    q->HandleEvent({.Kind = "started", .ID = seq});
    q->HandleEvent({.Kind = "progress", .ID = seq, .Chars = 1200, .Total = 2400});
    q->HandleEvent({.Kind = "done", .ID = seq, .Ms = 2500});
  }
  benchmark::DoNotOptimize(q->Correction());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuePerPart);

void BM_QueueBacklogWithWaitingParts(benchmark::State& state) {
  // Without a backend parts wait; the backlog is what every send recomputes.
  auto q = tts::NewQueue({});
  for (int i = 0; i < state.range(0); ++i) q->Enqueue(i, "A sentence of ordinary length that waits its turn.");
  for (auto _ : state) benchmark::DoNotOptimize(q->Backlog());
}
BENCHMARK(BM_QueueBacklogWithWaitingParts)->Arg(2)->Arg(50);

}  // namespace
