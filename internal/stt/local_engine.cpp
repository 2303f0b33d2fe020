/*
 * Runs audio chunks through a segmenter on the calling thread and hands the cut segments to one
 * worker thread, which sends them one at a time to the local server and turns the replies into
 * events. Finals and partials wait in separate queues; finals go first, and sequence numbers let
 * the worker drop a partial that a later final has overtaken. Once Start's token is cancelled,
 * remaining finals continue under a drain token with its own deadline. The end has a fixed order:
 * close the queues, join the worker, release the drain token, stop the server.
 */
#include "internal/stt/local_engine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "internal/base/chan.h"
#include "internal/base/select.h"
#include "internal/base/text.h"
#include "internal/stt/clean_text.h"
#include "internal/stt/segmenter.h"

namespace quorlex::stt {
namespace {

using jobPtr = std::shared_ptr<job>;

constexpr size_t kTailRunes = 400;

class localRun {
 public:
  // Keeps references to the plan and the callback, so both must outlive the run.
  localRun(const localPlan& plan, const base::Context& ctx, const EventFunc& onEvent, std::string baseURL)
      : plan_(plan), ctx_(ctx), onEvent_(onEvent), base_(std::move(baseURL)) {}

  // The drain token: made on first use only, with its deadline counted from then.
  base::Context drain() {
    std::lock_guard lock(drainMu_);
    // Built on Background because Start's token has already ended when a drain is needed. The
    // feeding thread and the worker share this one deadline, hence the lock.
    if (!drain_) drain_ = base::WithTimeout(base::Context::Background(), plan_.timing.drainLimit);
    return drain_->first;
  }

  void cancelDrain() {
    std::lock_guard lock(drainMu_);
    if (drain_) drain_->second();
  }

  void closeQueues() {
    finals_.Close();
    partials_.Close();
  }

  // With 8 finals queued, Whisper makes the feeding thread wait for room, so chunks pile up in the
  // caller's queue; Cohere drops the oldest queued final instead.
  void submitFinal(const base::Context& jobCtx, std::vector<uint8_t> pcm) {
    auto j = std::make_shared<job>(job{jobCtx, std::move(pcm), ++counter_, false, base::WallNow()});
    if (plan_.cohere) {
      cancelRunningPartial();
      if (finals_.TrySend(j) != base::SendStatus::kFull) return;
      base::Log(plan_.log, "cohere 识别队列已满，丢弃最早一段音频");
      (void)finals_.TryRecv();
      sendWaiting(j);
      return;
    }
    // Queued first, then cancelled: a partial that has not stored its cancel function yet finds
    // this final in finals_ and cancels itself.
    sendWaiting(j);
    cancelRunningPartial();
  }

  // A newer partial replaces one still waiting. A Cohere partial takes a number of its own; a
  // Whisper partial carries that of the latest final, so one cut after final 3 has number 3 and is
  // dropped once final 4 has been handled (3 < 4).
  void submitPartial(std::vector<uint8_t> pcm) {
    if (plan_.cohere) {
      auto j = std::make_shared<job>(job{ctx_, std::move(pcm), ++counter_, true, {}});
      (void)partials_.TryRecv();
      (void)partials_.Send(j, ctx_);
      return;
    }
    auto j = std::make_shared<job>(job{ctx_, std::move(pcm), counter_.load(), true, {}});
    if (partials_.TrySend(j) != base::SendStatus::kFull) return;
    (void)partials_.TryRecv();
    (void)partials_.TrySend(j);
  }

  void worker();

 private:
  // Waits for room while the job's token lasts, then while the drain token
  // lasts; after that the segment is lost.
  void sendWaiting(const jobPtr& j) {
    if (finals_.Send(j, j->ctx) != base::SendStatus::kDone) return;
    // The job is in no queue yet, so its token can be swapped without the worker seeing the
    // change.
    j->ctx = drain();
    (void)finals_.Send(j, j->ctx);
  }

  void cancelRunningPartial() {
    std::lock_guard lock(partialMu_);
    if (cancelPartial_) (*cancelPartial_)();
  }

  void emit(Kind kind, std::string text, base::WallTime heard = {}, std::optional<base::Error> err = std::nullopt) {
    onEvent_(Event{kind, std::move(text), base::WallNow(), heard, std::move(err)});
  }

  jobPtr next(bool& finalsOpen, bool& partialsOpen);
  void handleResult(const job& j, const base::Result<std::string>& text, const base::Context& ranUnder, int64_t& last);

  const localPlan& plan_;
  base::Context ctx_;  // Start's token
  const EventFunc& onEvent_;
  std::string base_;
  base::Chan<jobPtr> finals_{8};
  base::Chan<jobPtr> partials_{1};
  std::atomic<int64_t> counter_{0};
  std::mutex partialMu_;
  std::optional<base::CancelFunc> cancelPartial_;
  std::mutex drainMu_;
  std::optional<std::pair<base::Context, base::CancelFunc>> drain_;
  std::string tail_;  // worker only
};

// A waiting final first; otherwise whichever queue delivers. Null once both
// queues are closed and empty.
jobPtr localRun::next(bool& finalsOpen, bool& partialsOpen) {
  for (;;) {
    if (finalsOpen) {
      if (auto j = finals_.TryRecv()) return *j;
    }
    if (!finalsOpen && !partialsOpen) return nullptr;
    // A closed and empty queue delivers an empty value, which clears its flag and keeps it out of
    // the next Select; otherwise the loop would spin on it.
    jobPtr got;
    base::Select sel;
    if (finalsOpen) {
      sel.Recv<jobPtr>(finals_, [&](std::optional<jobPtr> v) {
        if (v) got = *v; else finalsOpen = false;
      });
    }
    if (partialsOpen) {
      sel.Recv<jobPtr>(partials_, [&](std::optional<jobPtr> v) {
        if (v) got = *v; else partialsOpen = false;
      });
    }
    sel.Wait();
    if (got) return got;
  }
}

void localRun::worker() {
  int64_t last = 0;  // L: the number of the last final handled
  bool finalsOpen = true, partialsOpen = true;
  while (jobPtr j = next(finalsOpen, partialsOpen)) {
    // Finals are never held up by partials.
    if (j->partial && (j->seq < last || finals_.Size() > 0)) continue;

    base::Context runCtx = j->ctx;
    if (j->partial) {
      auto [c, cancel] = base::WithCancel(j->ctx);
      runCtx = c;
      {
        // Stored under the lock because submitFinal cancels this request from the feeding thread.
        std::lock_guard lock(partialMu_);
        cancelPartial_ = cancel;
      }
      // A final that came in before the cancel function was stored.
      if (finals_.Size() > 0) cancel();
    } else if (j->ctx.IsDone()) {
      // A final whose token ended while it waited gets the drain token; under the old one its
      // request would be cancelled from the start.
      j->ctx = drain();
      runCtx = j->ctx;
    }

    if (!plan_.cohere) emit(KindStatus, "正在识别语音…");
    std::string prompt = plan_.prompt ? plan_.prompt(tail_) : std::string();
    auto begun = base::Now();
    auto text = plan_.infer(runCtx, base_, j->pcm, prompt);
    // Start's token was cancelled in the middle of a Whisper final: the request is repeated once
    // under the drain token so that the speech is not lost. Cohere does not repeat it.
    if (!plan_.cohere && !j->partial && !text && j->ctx.IsDone() && ctx_.IsDone()) {
      j->ctx = drain();
      runCtx = j->ctx;
      text = plan_.infer(runCtx, base_, j->pcm, prompt);
    }
    if (!plan_.cohere) {
      auto took = std::chrono::round<std::chrono::milliseconds>(base::Now() - begun);
      // Two bytes per sample: 96000 bytes at 16000 Hz are 3.0 s.
      double seconds = static_cast<double>(j->pcm.size()) / (plan_.sampleRate * 2.0);
      base::Log(plan_.log, fmt::format("识别完成（partial={}，音频 {:.1f}s，耗时 {}，字符数 {}，错误 {}）", j->partial, seconds,
                                       base::FormatDuration(took), text ? base::RuneCount(*text) : 0,
                                       text ? std::string("<nil>") : text.error().message()));
      emit(KindStatus, plan_.readyStatus);
      // Whisper counts a final as handled even when it failed or held no text; Cohere moves this
      // mark in handleResult, for non-empty finals only.
      if (!j->partial) last = j->seq;
    }
    if (j->partial) {
      std::optional<base::CancelFunc> cancel;
      {
        std::lock_guard lock(partialMu_);
        cancel.swap(cancelPartial_);
      }
      // Read before the cancel below, which ends the same token and would make every partial look
      // overtaken.
      bool overtaken = runCtx.IsDone();
      if (cancel) (*cancel)();
      if (!plan_.cohere && overtaken) continue;
    }
    handleResult(*j, text, runCtx, last);
  }
}

void localRun::handleResult(const job& j, const base::Result<std::string>& text, const base::Context& ranUnder,
                            int64_t& last) {
  if (!text) {
    if (!plan_.cohere) {
      // A partial's token has been cancelled by now, so its failure is only logged; a final's
      // failure is reported unless its token has ended.
      if (!ranUnder.IsDone()) emit(KindError, "", {}, text.error());
      return;
    }
    if (j.partial || base::IsCancelled(text.error())) return;
    base::Log(plan_.log, fmt::format("cohere 识别出错：{}", text.error().message()));
    emit(KindStatus, "识别出错：" + text.error().message());
    return;
  }
  if (plan_.cohere) {
    std::string clean = base::TrimSpace(*text);
    if (clean.empty()) return;
    if (j.partial) {
      if (j.seq >= last) emit(KindPartial, clean);
      return;
    }
    last = j.seq;
    emit(KindFinal, clean, j.heard);
    return;
  }
  std::string clean = CleanText(*text);
  if (clean.empty()) {
    // A final without text must still clear the live line that its partials left behind.
    if (!j.partial) emit(KindPartial, "");
    return;
  }
  if (j.partial) {
    if (!ctx_.IsDone()) emit(KindPartial, clean);
    return;
  }
  // The tail feeds the next prompt and stays within kTailRunes: 390 runes plus a space and 20 new
  // ones make 411, so the first 11 go.
  tail_ = base::TrimSpace(base::LastRunes(tail_ + " " + clean, kTailRunes));
  emit(KindFinal, clean, j.heard);
}

}  // namespace

// If ensureServer fails, no worker has started and the server is not stopped here. Once the worker
// runs, it alone calls onEvent, which keeps events one at a time.
base::Result<void> runLocal(const localPlan& plan, localServer& server, const base::Context& ctx, ChunkChan& chunks,
                            const EventFunc& onEvent) {
  onEvent(Event{KindStatus, plan.loadingStatus, base::WallNow(), {}, std::nullopt});
  auto baseURL = plan.ensureServer(ctx);
  if (!baseURL) return base::Fail(baseURL.error());
  onEvent(Event{KindStatus, plan.readyStatus, base::WallNow(), {}, std::nullopt});

  // Fetched while the server is up, because stop() replaces the stored token with a blank one.
  base::Context exited = server.done();
  localRun run(plan, ctx, onEvent, *baseURL);
  segmenter seg = newSegmenter(plan.sampleRate);
  seg.partialEveryMs = plan.partialEveryMs;
  std::thread worker([&run] { run.worker(); });

  base::Result<void> result;
  bool running = true;
  while (running) {
    base::Select()
        .Recv<Chunk>(chunks,
                     [&](std::optional<Chunk> chunk) {
                       if (!chunk) {
                         for (auto& s : seg.Flush()) {
                           // Runs under Start's token, so the drain deadline applies only if that
                           // token is cancelled meanwhile.
                           if (s.kind == segmentFinal) run.submitFinal(ctx, std::move(s.pcm));
                         }
                         running = false;
                         return;
                       }
                       for (auto& s : seg.Push(*chunk)) {
                         if (s.kind == segmentFinal) {
                           run.submitFinal(ctx, std::move(s.pcm));
                         } else {
                           run.submitPartial(std::move(s.pcm));
                         }
                       }
                     })
        .Done(exited,
              [&] {
                auto err = server.exitError();
                result = base::Fail(fmt::format("{} 提前退出：{} {}", plan.serverName,
                                                base::Describe(err ? &*err : nullptr), server.tail()));
                running = false;
              })
        .Done(ctx,
              [&] {
                for (auto& s : seg.Flush()) {
                  // The last utterance goes straight under the drain token, as Start's token has
                  // ended. Chunks not yet received stay unread.
                  if (s.kind == segmentFinal) run.submitFinal(run.drain(), std::move(s.pcm));
                }
                result = base::Fail(*ctx.Err());
                running = false;
              })
        .Wait();
  }
  // Closing lets the worker finish what is queued and then leave. The drain token and the server
  // must last until the join, or the remaining finals would fail.
  run.closeQueues();
  worker.join();
  run.cancelDrain();
  server.stop();
  return result;
}

}  // namespace quorlex::stt
