// Waits for the first of several events: a value (or the close) on a
// channel, a context ending, a timeout. Exactly one handler runs.
//
//   base::Select()
//       .Recv(chunks, [&](std::optional<Chunk> c) { ... })   // nullopt: closed
//       .Done(ctx, [&] { ... })
//       .After(150ms, [&] { ... })
//       .Wait();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/base/chan.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/waiter.h"

namespace quorlex::base {

class Select {
 public:
  template <typename T>
  Select& Recv(Chan<T>& ch, std::function<void(std::optional<T>)> fn) {
    Case c;
    c.try_fire = [&ch, fn]() {
      if (!ch.ReadyToRecv()) return false;
      auto v = ch.TryRecv();
      if (!v && !ch.Closed()) return false;  // another receiver took it
      fn(std::move(v));
      return true;
    };
    c.add = [&ch](const std::shared_ptr<detail::Waiter>& w) { ch.AddWaiter(w); };
    c.remove = [&ch](const std::shared_ptr<detail::Waiter>& w) { ch.RemoveWaiter(w); };
    cases_.push_back(std::move(c));
    return *this;
  }

  Select& Done(const Context& ctx, std::function<void()> fn) {
    Case c;
    c.try_fire = [ctx, fn]() {
      if (!ctx.IsDone()) return false;
      fn();
      return true;
    };
    c.add = [ctx](const std::shared_ptr<detail::Waiter>& w) { ctx.AddWaiter(w); };
    c.remove = [ctx](const std::shared_ptr<detail::Waiter>& w) { ctx.RemoveWaiter(w); };
    cases_.push_back(std::move(c));
    return *this;
  }

  // Fires when d has passed since Wait began (the earliest After wins).
  Select& After(Duration d, std::function<void()> fn) {
    timeouts_.push_back({d, std::move(fn)});
    return *this;
  }

  // Runs when nothing else is ready at once: Wait never blocks.
  Select& Default(std::function<void()> fn) {
    default_ = std::move(fn);
    return *this;
  }

  void Wait() {
    std::optional<TimePoint> due;
    size_t timeout_index = 0;
    TimePoint start = Now();
    for (size_t i = 0; i < timeouts_.size(); ++i) {
      TimePoint t = start + timeouts_[i].first;
      if (!due || t < *due) {
        due = t;
        timeout_index = i;
      }
    }
    for (;;) {
      if (TryAll()) return;
      if (default_) {
        default_();
        return;
      }
      auto w = std::make_shared<detail::Waiter>();
      for (auto& c : cases_) c.add(w);
      bool fired = TryAll();
      if (!fired) {
        std::unique_lock lock(w->mu);
        if (due) {
          w->cv.wait_until(lock, *due, [&] { return w->woken; });
        } else {
          w->cv.wait(lock, [&] { return w->woken; });
        }
      }
      for (auto& c : cases_) c.remove(w);
      if (fired) return;
      if (due && Now() >= *due && !TryAll()) {
        timeouts_[timeout_index].second();
        return;
      }
    }
  }

 private:
  struct Case {
    std::function<bool()> try_fire;
    std::function<void(const std::shared_ptr<detail::Waiter>&)> add;
    std::function<void(const std::shared_ptr<detail::Waiter>&)> remove;
  };

  bool TryAll() {
    // Rotate the starting case so a busy channel cannot starve the others.
    size_t n = cases_.size();
    for (size_t k = 0; k < n; ++k) {
      if (cases_[(rotation_ + k) % n].try_fire()) {
        ++rotation_;
        return true;
      }
    }
    return false;
  }

  std::vector<Case> cases_;
  std::vector<std::pair<Duration, std::function<void()>>> timeouts_;
  std::function<void()> default_;
  size_t rotation_ = 0;
};

}  // namespace quorlex::base
