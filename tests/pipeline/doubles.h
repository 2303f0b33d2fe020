// In-process doubles for the controller's seams: a scripted engine, a
// clocked capture, a gated translator and a recording speaker, plus an
// event log that tests wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/chan.h"
#include "internal/base/select.h"
#include "internal/base/context.h"
#include "internal/pipeline/types.h"

namespace quorlex::pipeline::testing {

using namespace std::chrono_literals;

// Waits until pred holds, polling; false after the timeout.
inline bool Eventually(const std::function<bool()>& pred, base::Duration timeout = 5s) {
  // The condition is tested before the clock, so it runs at least once even with a zero timeout,
  // and once more after the last sleep before the wait gives up.
  auto until = base::Now() + timeout;
  while (!pred()) {
    if (base::Now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Collects controller events for the test to read from another thread. events_ and times_ grow
// together under one lock, so index i in both means the same event. Nothing is removed, and the
// getters hand out copies, so a test can walk a snapshot while more events arrive.
class EventLog {
 public:
  void Add(const Event& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    times_.push_back(base::Now());
  }
  std::vector<Event> All() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<base::TimePoint> Times() {
    std::lock_guard lock(mu_);
    return times_;
  }
  size_t Size() {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  // "state:listening", "level:0", "error:<text>", "added:<id>", "updated:<id>:<status>:<translation>",
  // "partial:<text>", "detail:<text>": events without levels above 0 unless asked.
  std::vector<std::string> Trace(bool withLevels = false, size_t from = 0) {
    std::vector<std::string> out;
    auto all = All();
    for (size_t i = from; i < all.size(); ++i) {
      const Event& e = all[i];
      switch (e.Kind) {
        case EventState:
          out.push_back("state:" + e.State + (e.Detail.empty() ? "" : ":" + e.Detail));
          break;
        case EventLevel:
          // Levels above 0 lose their number and show as plain "level"; a zero keeps its own entry
          // even when levels are not asked for.
          if (withLevels || e.Level == 0) out.push_back(e.Level == 0 ? "level:0" : "level");
          break;
        case EventError: out.push_back("error:" + (e.Err ? e.Err->message() : std::string())); break;
        case EventRecordAdded: out.push_back("added:" + std::to_string(e.Record.ID)); break;
        case EventRecordUpdated:
          // The last field depends on the status: a failure gives "updated:2:failed:busy", a
          // record done without a translation gives "updated:1:done:" with nothing after the
          // colon.
          out.push_back("updated:" + std::to_string(e.Record.ID) + ":" + e.Record.Status + ":" +
                        (e.Record.Status == "failed" ? e.Record.Error : e.Record.Translation));
          break;
        case EventPartial: out.push_back("partial:" + e.Partial); break;
        case EventDetail: out.push_back("detail:" + e.Detail); break;
      }
    }
    return out;
  }
  // Compares whole entries over the full history with levels left out, so "level" is never found
  // and "state:listening" does not match a state that carries a detail.
  bool Has(const std::string& entry) {
    for (auto& t : Trace())
      if (t == entry) return true;
    return false;
  }
  // Returns at once if the entry was logged earlier. To wait for a repeat, count matches or watch
  // some other effect.
  bool WaitFor(const std::string& entry, base::Duration timeout = 5s) {
    return Eventually([&] { return Has(entry); }, timeout);
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<base::TimePoint> times_;
};

// An engine the test drives: events pushed into Script() are reported from
// the engine's own thread; End() makes Start return with a result.
class ScriptedEngine : public stt::Engine {
 public:
  struct Step {
    std::optional<stt::Event> event;
    std::optional<base::Result<void>> end;
  };

  // Serves the script on the calling thread until an end step or cancellation sets over. The queue
  // belongs to the object and not to one run, so steps sent before Start wait for it, and steps
  // left behind when a run ends go to the next one.
  base::Result<void> Start(const base::Context& ctx, stt::ChunkChan& chunks, stt::EventFunc emit) override {
    ++starts_;
    running_ = true;
    base::Result<void> result;
    bool over = false;
    while (!over) {
      base::Select()
          .Recv<Step>(script_, [&](std::optional<Step> s) {
            if (!s) return;
            if (s->event) emit(*s->event);
            if (s->end) {
              result = *s->end;
              over = true;
            }
          })
          .Done(ctx, [&] {
            // With cancellation ignored, neither result nor over changes, so the loop goes on
            // until a scripted end.
            if (!ignoreCancel_) {
              result = base::Fail(*ctx.Err());
              over = true;
            }
          })
          .After(5ms, [&] {
            while (auto c = chunks.TryRecv()) chunkBytes_ += c->size();
          })
          .Wait();
    }
    running_ = false;
    return result;
  }

  void Emit(stt::Event e) { script_.Send(Step{std::move(e), std::nullopt}); }
  void Final(const std::string& text) { Emit(stt::Event{stt::KindFinal, text}); }
  void Partial(const std::string& text) { Emit(stt::Event{stt::KindPartial, text}); }
  void End(base::Result<void> r) { script_.Send(Step{std::nullopt, std::move(r)}); }
  // An engine that keeps going after its token ends (until End).
  void IgnoreCancel() { ignoreCancel_ = true; }

  int Starts() const { return starts_; }
  bool Running() const { return running_; }
  size_t ChunkBytes() const { return chunkBytes_; }

 private:
  base::Chan<Step> script_{1000};
  std::atomic<int> starts_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> ignoreCancel_{false};
  std::atomic<size_t> chunkBytes_{0};
};

// Sends a 3200-byte chunk and a level every 10 ms until cancelled; can be
// told to fail. Records every start's source and how many run at once.
class FakeCapture : public Capture {
 public:
  // Runs until cancelled or told to fail, in steps of 10 ms. running_ goes up before the loop and
  // comes down after it on both ways out, so a peak_ above 1 means that two captures overlapped.
  base::Result<void> Start(const base::Context& ctx, const config::Source& source, stt::ChunkChan& chunks,
                           std::function<void(double)> level) override {
    {
      std::lock_guard lock(mu_);
      sources_.push_back(source);
      ++running_;
      peak_ = std::max(peak_, running_);
    }
    base::Result<void> result;
    for (;;) {
      // Cancellation is looked at before the failure flag, so a FailSoon still pending at that
      // moment stays set and hits the next Start.
      if (ctx.Wait(10ms)) {
        ++cancelled_;
        // The delay is spent with running_ still counted, which makes a restart that does not wait
        // for the old capture show up in Peak().
        std::this_thread::sleep_for(stopDelay_.load());
        result = base::Fail(*ctx.Err());
        break;
      }
      if (failNext_.exchange(false)) {
        result = base::Fail("audio device gone");
        break;
      }
      (void)chunks.TrySend(stt::Chunk(3200, 0));
      level(0.5);
    }
    std::lock_guard lock(mu_);
    --running_;
    return result;
  }

  void FailSoon() { failNext_ = true; }
  // A capture that takes a while to let go of its device.
  void SetStopDelay(base::Duration d) { stopDelay_ = d; }
  int Cancelled() const { return cancelled_; }
  std::vector<config::Source> Sources() {
    std::lock_guard lock(mu_);
    return sources_;
  }
  int Running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::mutex mu_;
  std::vector<config::Source> sources_;
  int running_ = 0;
  int peak_ = 0;
  std::atomic<bool> failNext_{false};
  std::atomic<int> cancelled_{0};
  std::atomic<base::Duration> stopDelay_{0ms};
};

// Translates "x" to "T(x)" unless told otherwise. Per text: hold it until
// Release, stream pieces first, fail. Records calls and peak parallelism.
class FakeTranslator : public Translator {
 public:
  struct Call {
    std::string text;
    std::vector<translate::Turn> context;
  };
  // Scripted outcome for one text. With neither result nor error set, the answer is the default
  // T(text); if both are set, error wins.
  struct Plan {
    std::vector<std::string> pieces;  // streamed before the result (cumulative texts)
    std::optional<std::string> result;
    std::optional<std::string> error;
    bool hold = false;
  };

  // Records the call, streams the pieces, waits if held, then settles the result. The call stays
  // counted in running_ through the hold, so a test can wait for Running() to reach 3 and know
  // that three calls have begun.
  base::Result<std::string> Translate(const base::Context& ctx, const std::string& text,
                                      const std::vector<translate::Turn>& context, StreamFunc stream) override {
    Plan plan;
    {
      std::unique_lock lock(mu_);
      calls_.push_back({text, context});
      ++running_;
      peak_ = std::max(peak_, running_);
      // This copy fixes pieces and hold for the whole call; a SetPlan made later can change only
      // result and error.
      if (plans_.count(text)) plan = plans_[text];
    }
    for (auto& p : plan.pieces)
      if (stream) stream(p);
    base::Result<std::string> result = "T(" + text + ")";
    {
      // The wait gives up mu_ between checks, and is cut into 5 ms slices because cancelling the
      // context does not notify cv_.
      std::unique_lock lock(mu_);
      while (plan.hold && !released_.count(text) && !ctx.IsDone()) cv_.wait_for(lock, 5ms);
      // The outcome is read at release time, so a test may change it while held.
      const Plan& now = plans_[text];
      // A held text that was not released got here through cancellation, which goes before any
      // planned outcome.
      if (plan.hold && !released_.count(text)) {
        result = base::Fail(*ctx.Err());
      } else if (now.error) {
        result = base::Fail(*now.error);
      } else if (now.result) {
        result = *now.result;
      }
      --running_;
    }
    return result;
  }

  // Replaces the whole plan, including hold and an earlier error, so a retry can be given a new
  // outcome. If both are wanted, call Hold after SetPlan, not before.
  void SetPlan(const std::string& text, Plan p) {
    std::lock_guard lock(mu_);
    plans_[text] = std::move(p);
  }
  void Hold(const std::string& text) {
    std::lock_guard lock(mu_);
    plans_[text].hold = true;
  }
  // Lasting: the text stays released, so later calls for it do not wait even if its plan has hold
  // set.
  void Release(const std::string& text) {
    {
      std::lock_guard lock(mu_);
      released_[text] = true;
    }
    cv_.notify_all();
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Gives the first call with this text. If there was none, the empty Call has an empty context
  // too, so check Calls() where that matters.
  Call CallFor(const std::string& text) {
    std::lock_guard lock(mu_);
    for (auto& c : calls_)
      if (c.text == text) return c;
    return {};
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }
  int Running() {
    std::lock_guard lock(mu_);
    return running_;
  }

 protected:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Plan> plans_;
  std::map<std::string, bool> released_;
  std::vector<Call> calls_;
  int running_ = 0;
  int peak_ = 0;
};

// The same translator with the optional capabilities.
class CapableTranslator : public FakeTranslator, public Warmer, public ConcurrencyLimit, public Closer {
 public:
  explicit CapableTranslator(int concurrency) : concurrency_(concurrency) {}
  void Warm(const base::Context&) override { ++warms_; }
  int Concurrency() override { return concurrency_; }
  void Close() override {
    closedWhileRunning_ = closedWhileRunning_ || Running() > 0;
    ++closes_;
  }
  int Warms() const { return warms_; }
  int Closes() const { return closes_; }
  bool ClosedWhileRunning() const { return closedWhileRunning_; }

 private:
  int concurrency_;
  std::atomic<int> warms_{0};
  std::atomic<int> closes_{0};
  std::atomic<bool> closedWhileRunning_{false};
};

class RecordingSpeaker : public Speaker {
 public:
  void Enqueue(int64_t id, const std::string& text) override {
    std::lock_guard lock(mu_);
    items_.push_back({id, text});
  }
  void Drain() override {
    std::this_thread::sleep_for(drainDelay_);
    // Counted after the delay, so Drains() tells how many drains have finished, not begun.
    ++drains_;
  }
  std::vector<std::pair<int64_t, std::string>> Items() {
    std::lock_guard lock(mu_);
    return items_;
  }
  int Drains() const { return drains_; }
  void SetDrainDelay(base::Duration d) { drainDelay_ = d; }

 private:
  std::mutex mu_;
  std::vector<std::pair<int64_t, std::string>> items_;
  std::atomic<int> drains_{0};
  base::Duration drainDelay_ = 0ms;
};

}  // namespace quorlex::pipeline::testing
