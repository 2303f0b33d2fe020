// The controller's own latency at a sustained 20 sentences per second:
// from an engine final to EventRecordAdded, and from a translator's result
// to the commit event. Engine, capture and translator are instant doubles,
// so what is measured is the controller (locks, tasks, transcript writes).
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "internal/base/files.h"
#include "internal/pipeline/controller.h"
#include "internal/session/session.h"
#include "tests/support/temp_dir.h"

namespace quorlex::pipeline {
namespace {

using namespace std::chrono_literals;

struct Clocked {
  std::mutex mu;
  std::map<int64_t, base::TimePoint> finalAt, addedAt, resultAt, committedAt;
  // The translator receives only the text, so this map leads it back to the sentence id. Texts
  // must therefore be unique.
  std::map<std::string, int64_t> idOf;
};

class InstantEngine : public stt::Engine {
 public:
  explicit InstantEngine(Clocked* c) : c_(c) {}
  // Publishes the emit function, then blocks until the context ends, since returning would mean
  // the engine has stopped. The result is the context's error.
  base::Result<void> Start(const base::Context& ctx, stt::ChunkChan&, stt::EventFunc emit) override {
    {
      std::lock_guard lock(mu_);
      emit_ = std::move(emit);
      ready_ = true;
    }
    cv_.notify_all();
    ctx.Wait();
    std::lock_guard lock(mu_);
    emit_ = nullptr;  // no event after Start returns
    return base::Fail(*ctx.Err());
  }
  // Waits until Start has published the emit function, so it may be called before the engine's
  // thread is running. It must not be called once Start has returned, as emit_ is empty by then.
  void Final(int64_t id, const std::string& text) {
    stt::EventFunc emit;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return ready_; });
      emit = emit_;
    }
    {
      // Stamped before emitting, and the lock is released first: the event callback takes the same
      // non-recursive mutex and would deadlock if emit ran it on this thread.
      std::lock_guard lock(c_->mu);
      c_->finalAt[id] = base::Now();
    }
    emit(stt::Event{stt::KindFinal, text});
  }

 private:
  Clocked* c_;
  std::mutex mu_;
  std::condition_variable cv_;
  stt::EventFunc emit_;
  bool ready_ = false;
};

class IdleCapture : public Capture {
 public:
  base::Result<void> Start(const base::Context& ctx, const config::Source&, stt::ChunkChan&,
                           std::function<void(double)>) override {
    ctx.Wait();
    return base::Fail(*ctx.Err());
  }
};

class InstantTranslator : public Translator {
 public:
  explicit InstantTranslator(Clocked* c) : c_(c) {}
  base::Result<std::string> Translate(const base::Context&, const std::string& text,
                                      const std::vector<translate::Turn>&, StreamFunc) override {
    std::lock_guard lock(c_->mu);
    c_->resultAt[c_->idOf[text]] = base::Now();
    return "translated " + text;
  }

 private:
  Clocked* c_;
};

// Picks the nearest rank from a sorted copy. For 200 values, p = 0.5 gives 0.5 * 199 + 0.5 = 100,
// so index 100, and p = 0.99 gives 197.51, so index 197. The empty check also keeps size() - 1
// from wrapping around.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

void BM_ControllerAt20SentencesPerSecond(benchmark::State& state) {
  const int sentences = static_cast<int>(state.range(0));
  for (auto _ : state) {
    quorlex::testing::TempDir dir;
    auto sess = *session::NewStore(dir.path()).CreateWithBackground(base::WallNow(), "system", "en → ja", "");
    // Declared before the engine and the controller, which hold pointers or references to it, so
    // it is destroyed after them.
    Clocked clocked;
    auto engine = std::make_shared<InstantEngine>(&clocked);
    auto ctl = New(
        sess, engine, std::make_shared<IdleCapture>(), std::make_shared<InstantTranslator>(&clocked), false,
        [&](const Event& e) {
          // Taken before the lock, so that waiting for the mutex does not count as controller
          // latency.
          auto now = base::Now();
          std::lock_guard lock(clocked.mu);
          // Stamps are paired by id, which relies on the session numbering its records 1, 2, 3 in
          // the order of the finals.
          if (e.Kind == EventRecordAdded) clocked.addedAt[e.Record.ID] = now;
          if (e.Kind == EventRecordUpdated && e.Record.Status == "done") clocked.committedAt[e.Record.ID] = now;
        });
    (void)ctl->Start(base::Context(), "system");
    auto next = base::Now();
    for (int i = 1; i <= sentences; ++i) {
      std::string text = "Sentence number " + std::to_string(i) + " is here.";
      {
        std::lock_guard lock(clocked.mu);
        // Must be entered before Final, because the translator looks the text up as soon as the
        // controller calls it.
        clocked.idOf[text] = i;
      }
      std::this_thread::sleep_until(next);
      engine->Final(i, text);
      // The schedule is absolute: 50 ms steps make 20 sentences per second, and a late one does
      // not push back those after it.
      next += 50ms;
    }
    // The stamps are read below without the mutex, so the controller has to be stopped first.
    ctl->Stop();
    std::vector<double> toAdded, toCommit;
    for (int i = 1; i <= sentences; ++i) {
      toAdded.push_back(std::chrono::duration<double, std::micro>(clocked.addedAt[i] - clocked.finalAt[i]).count());
      toCommit.push_back(std::chrono::duration<double, std::micro>(clocked.committedAt[i] - clocked.resultAt[i]).count());
    }
    state.counters["final_to_added_p50_us"] = percentile(toAdded, 0.5);
    state.counters["final_to_added_p99_us"] = percentile(toAdded, 0.99);
    state.counters["result_to_commit_p50_us"] = percentile(toCommit, 0.5);
    state.counters["result_to_commit_p99_us"] = percentile(toCommit, 0.99);
    (void)sess->Close();
  }
}
// 200 sentences at 50 ms take about ten seconds, so one iteration is enough for the percentiles.
BENCHMARK(BM_ControllerAt20SentencesPerSecond)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorlex::pipeline

BENCHMARK_MAIN();
