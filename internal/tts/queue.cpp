/*
 * Speaks queued text through a backend and talks faster as the unspoken backlog grows. Enqueue
 * cleans and numbers a part and appends it to items_; pump moves parts to sent_ and hands them to
 * the backend; HandleEvent removes them as events arrive and pumps again. Measured durations
 * adjust correction_, which scales the time estimates behind the speed choice. mu_ guards the
 * shared state and is released around backend calls, while sendMu_ is taken before it and keeps
 * the sending in order.
 */
#include "internal/tts/queue.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/tts/text.h"

namespace quorlex::tts {
namespace {

using std::chrono::milliseconds;

// Rounds to a multiple of unit, halves away from zero.
base::Duration roundTo(base::Duration d, base::Duration unit) {
  // The remainder takes the sign of d, so it is made positive and the direction handled apart:
  // with a unit of 1 ms, 1.5 ms becomes 2 ms and -1.5 ms becomes -2 ms.
  auto r = d % unit;
  if (r < base::Duration::zero()) r = -r;
  auto down = d < base::Duration::zero() ? d + r : d - r;
  if (r + r < unit) return down;
  return d < base::Duration::zero() ? down - unit : down + unit;
}

}  // namespace

std::shared_ptr<Queue> NewQueue(Options opts) { return std::make_shared<Queue>(std::move(opts)); }

Queue::Queue(Options opts) : opts_(std::move(opts)), idle_(std::make_shared<Idle>(Idle{true})) {
  if (opts_.Speed <= 0) opts_.Speed = 1.3;
  if (opts_.MaxSpeed < opts_.Speed) opts_.MaxSpeed = std::max(opts_.Speed, 1.8);
  if (opts_.SpeedUpFrom <= base::Duration::zero()) opts_.SpeedUpFrom = std::chrono::seconds(2);
  // Keeps the end of the speed-up range above its start, since speedFor divides by the difference.
  // A start of 2 s gives an end of 10 s, a start of 12 s gives 13 s.
  if (opts_.SpeedUpTo <= opts_.SpeedUpFrom) {
    opts_.SpeedUpTo =
        std::max<base::Duration>(opts_.SpeedUpFrom + std::chrono::seconds(1), std::chrono::seconds(10));
  }
  if (!opts_.now) opts_.now = base::Now;
}

void Queue::log(const std::string& line) { base::Log(opts_.Log, line); }

void Queue::SetBackend(std::shared_ptr<Backend> backend) {
  {
    std::lock_guard lock(mu_);
    // Only losing a backend counts as gone; a queue that never had one is still waiting for its
    // first.
    if (!backend && backend_) backendGone_ = true;
    if (backend) backendGone_ = false;
    backend_ = std::move(backend);
    // Parts handed to the previous backend are forgotten and not sent again, while those in items_
    // remain for the new one.
    sent_.clear();
  }
  // Drain's wait condition reads the backend state, so it has to be woken to see the change.
  idleCv_.notify_all();
  pump();
}

void Queue::SetSpellAcronyms(bool on) {
  std::lock_guard lock(mu_);
  opts_.SpellAcronyms = on;
}

void Queue::SetSpeeds(double speed, double maxSpeed) {
  std::lock_guard lock(mu_);
  // Zero or a negative speed keeps the current one; the maximum is then raised to at least that
  // speed.
  if (speed > 0) opts_.Speed = speed;
  opts_.MaxSpeed = std::max(opts_.Speed, maxSpeed);
}

void Queue::SetVolume(double v) {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard lock(mu_);
    b = backend_;
  }
  if (b) (void)b->Volume(v);
}

void Queue::SetMuted(bool on) {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard lock(mu_);
    muted_ = on;
    b = backend_;
  }
  if (b) (void)b->Mute(on);
}

bool Queue::Muted() {
  std::lock_guard lock(mu_);
  return muted_;
}

void Queue::Enqueue(int64_t recordID, std::string_view text) {
  std::string clean = CleanText(text);
  if (clean.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (opts_.SpellAcronyms) clean = SpellAcronyms(clean);
    // Work begins after an idle period, so a new open marker is needed; a Drain still holding the
    // old marker is not affected.
    if (items_.empty() && sent_.empty()) idle_ = std::make_shared<Idle>();
    // Parts count from 1 within a run of the same record: record 7 twice gives parts 1 and 2, then
    // record 8 starts at 1. seq_ keeps rising across records and is the id the backend's events
    // refer to.
    if (recordID != lastID_) {
      lastID_ = recordID;
      lastPart_ = 0;
    }
    ++lastPart_;
    ++seq_;
    Item it;
    it.id = recordID;
    it.seq = seq_;
    it.part = lastPart_;
    it.weight = Weight(clean);
    it.text = std::move(clean);
    it.queued = opts_.now();
    items_.push_back(std::move(it));
  }
  pump();
}

// Estimates the speaking time left at rate 1, counting waiting and sent parts. The caller must
// hold mu_.
base::Duration Queue::backlogLocked() {
  double ms = 0;
  for (const Item& it : items_) ms += it.weight * correction_;
  base::TimePoint now = opts_.now();
  for (const Item& it : sent_) {
    double e = it.weight * correction_;
    if (it.total > 0) {
      // With progress reported, the unspoken share counts: an estimate of 4000 ms at 10 of 40
      // characters leaves 3000 ms.
      e = e * static_cast<double>(it.total - it.chars) / static_cast<double>(it.total);
    } else if (it.start != base::TimePoint{}) {
      auto elapsed = std::chrono::duration_cast<milliseconds>(now - it.start).count();
      // Without progress, elapsed time is scaled by the rate: 1000 ms at rate 1.5 uses up 1500 ms
      // of the estimate.
      e -= static_cast<double>(elapsed) * it.rate;
    }
    // A part that runs longer than estimated must not reduce the time of the others.
    if (e > 0) ms += e;
  }
  return milliseconds(static_cast<int64_t>(ms));
}

double Queue::speedFor(base::Duration b) {
  if (draining_) return opts_.MaxSpeed;
  if (b <= opts_.SpeedUpFrom) return opts_.Speed;
  if (b >= opts_.SpeedUpTo) return opts_.MaxSpeed;
  // Rises linearly between the two limits: with speeds 1.3 to 1.8 over 2 s to 10 s, a backlog of 6
  // s gives 1.55.
  double frac = std::chrono::duration<double>(b - opts_.SpeedUpFrom).count() /
                std::chrono::duration<double>(opts_.SpeedUpTo - opts_.SpeedUpFrom).count();
  return opts_.Speed + frac * (opts_.MaxSpeed - opts_.Speed);
}

void Queue::closeIdleLocked() {
  if (!idle_->closed) {
    idle_->closed = true;
    idleCv_.notify_all();
  }
}

void Queue::pump() {
  std::lock_guard send(sendMu_);
  for (;;) {
    Item it;
    std::shared_ptr<Backend> b;
    {
      std::lock_guard lock(mu_);
      // At most two parts are out at once, so the next is ready when one ends while later ones can
      // still get a speed that fits the backlog.
      if (sent_.size() >= 2 || !backend_) return;
      if (items_.empty()) {
        if (sent_.empty()) closeIdleLocked();
        return;
      }
      it = std::move(items_.front());
      items_.pop_front();
      // The part is in neither list at this moment, so its own length does not raise its speed.
      it.rate = speedFor(backlogLocked());
      it.sentAt = opts_.now();
      // Recorded before Speak, so an event that arrives during the call already finds the part.
      sent_.push_back(it);
      b = backend_;
    }
    auto r = b->Speak(it.seq, it.text, it.rate);
    if (!r) {
      log(fmt::format("speak {}: {}", it.id, r.error().message()));
      std::lock_guard lock(mu_);
      // A refused part is dropped, not retried, and the loop goes on with the next. It is found by
      // seq because sent_ may have changed while the lock was released.
      std::erase_if(sent_, [&](const Item& s) { return s.seq == it.seq; });
    }
  }
}

void Queue::HandleEvent(const Event& ev) {
  {
    std::lock_guard lock(mu_);
    auto pos = std::find_if(sent_.begin(), sent_.end(), [&](const Item& s) { return s.seq == ev.ID; });
    // Events for parts removed by Flush or by a change of backend end here.
    if (pos == sent_.end()) return;
    if (ev.Kind == "started") {
      // A started part means the ones sent before it are over, even if their "done" never came;
      // the erase leaves it at the front.
      sent_.erase(sent_.begin(), pos);
      Item& it = sent_.front();
      it.start = opts_.now();
      if (opts_.Log) {
        log(fmt::format("speak id={} part={} queued={} wait={} rate={:.2f} backlog={}", it.id, it.part,
                        base::FormatDuration(roundTo(it.sentAt - it.queued, milliseconds(1))),
                        base::FormatDuration(roundTo(it.start - it.sentAt, milliseconds(1))), it.rate,
                        base::FormatDuration(roundTo(backlogLocked(), milliseconds(100)))));
      }
    } else if (ev.Kind == "progress") {
      pos->chars = ev.Chars;
      pos->total = ev.Total;
    } else if (ev.Kind == "done") {
      if (ev.Ms > 0 && pos->weight > 0) {
        // Relates the real duration, brought back to rate 1, to the weight: 1600 ms at rate 1.5
        // for weight 2000 gives 1.2. A third of that is blended in, so a correction of 1.0 becomes
        // about 1.07, and the clamp limits the effect of odd measurements.
        double measured = static_cast<double>(ev.Ms) * pos->rate / pos->weight;
        correction_ = std::clamp(2 * correction_ / 3 + measured / 3, 0.4, 2.5);
      }
      sent_.erase(pos);
    } else if (ev.Kind == "error") {
      log(fmt::format("speak {} failed: {}", pos->id, ev.Msg));
      sent_.erase(pos);
    }
  }
  // Runs after the lock is released, since pump takes mu_ itself; a finished part has made room
  // for another.
  pump();
}

void Queue::Drain() {
  std::unique_lock lock(mu_);
  draining_ = true;
  // Holds the current marker, because Enqueue replaces idle_ when new work follows an idle period
  // and the wait would otherwise extend to that work.
  std::shared_ptr<Idle> idle = idle_;
  bool finished = idleCv_.wait_for(lock, opts_.drainTimeout,
                                   [&] { return idle->closed || (backendGone_ && !backend_); });
  bool gone = backendGone_ && !backend_;
  lock.unlock();
  // Whatever is left can no longer be spoken.
  if (!finished || gone) Flush();
  lock.lock();
  draining_ = false;
}

void Queue::Flush() {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard lock(mu_);
    items_.clear();
    sent_.clear();
    // Wakes a waiting Drain, as nothing is left to speak.
    closeIdleLocked();
    b = backend_;
  }
  if (b) (void)b->Flush();
}

base::Duration Queue::Backlog() {
  std::lock_guard lock(mu_);
  return backlogLocked();
}

int Queue::Pending() {
  std::lock_guard lock(mu_);
  return static_cast<int>(items_.size() + sent_.size());
}

double Queue::Correction() {
  std::lock_guard lock(mu_);
  return correction_;
}

}  // namespace quorlex::tts
