// A bounded queue between threads, closable, usable in a Select.
//
// Send blocks while the queue is full; Recv blocks while it is empty. After
// Close, Send fails and Recv drains what is left, then returns nothing. Share
// a Chan through a std::shared_ptr or keep it alive longer than its users.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/waiter.h"

namespace quorlex::base {

enum class SendStatus { kSent, kFull, kClosed, kDone };

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks while full. False when the channel is closed.
  bool Send(T v) { return SendUntil(std::move(v), nullptr, std::nullopt) == SendStatus::kSent; }
  // Also gives up (kDone) when ctx ends.
  SendStatus Send(T v, const Context& ctx) { return SendUntil(std::move(v), &ctx, std::nullopt); }
  SendStatus SendFor(T v, Duration timeout) { return SendUntil(std::move(v), nullptr, Now() + timeout); }
  SendStatus TrySend(T v) { return SendUntil(std::move(v), nullptr, Now()); }

  // Blocks while empty. Nothing when closed and drained.
  std::optional<T> Recv() { return RecvUntil(nullptr, std::nullopt); }
  // Also nothing when ctx ends first (check ctx / Closed() to tell which).
  std::optional<T> Recv(const Context& ctx) { return RecvUntil(&ctx, std::nullopt); }
  std::optional<T> RecvFor(Duration timeout) { return RecvUntil(nullptr, Now() + timeout); }
  std::optional<T> TryRecv() { return RecvUntil(nullptr, Now()); }

  // Wakes every waiting sender and receiver. Closing twice is harmless.
  void Close() {
    std::vector<std::weak_ptr<detail::Waiter>> ws;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      ws.swap(waiters_);
    }
    not_empty_.notify_all();
    not_full_.notify_all();
    for (auto& w : ws)
      if (auto p = w.lock()) p->Wake();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }

  // For Select: ready when a value or the close can be received.
  bool ReadyToRecv() const {
    std::lock_guard lock(mu_);
    return !items_.empty() || closed_;
  }
  void AddWaiter(const std::shared_ptr<detail::Waiter>& w) {
    bool ready;
    {
      std::lock_guard lock(mu_);
      ready = !items_.empty() || closed_;
      if (!ready) waiters_.push_back(w);
    }
    if (ready) w->Wake();
  }
  void RemoveWaiter(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard lock(mu_);
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                  [&](const std::weak_ptr<detail::Waiter>& x) {
                                    auto p = x.lock();
                                    return !p || p == w;
                                  }),
                   waiters_.end());
  }

 private:
  SendStatus SendUntil(T v, const Context* ctx, std::optional<TimePoint> until) {
    std::vector<std::weak_ptr<detail::Waiter>> ws;
    {
      // reg outlives lock: unregistering may wait for a callback that takes mu_.
      DoneRegistration reg;
      if (ctx) {
        reg = ctx->OnDone([this] {
          std::lock_guard l(mu_);
          not_full_.notify_all();
        });
      }
      std::unique_lock lock(mu_);
      auto can = [&] { return closed_ || items_.size() < capacity_ || (ctx && ctx->IsDone()); };
      if (until) {
        not_full_.wait_until(lock, *until, can);
      } else {
        not_full_.wait(lock, can);
      }
      if (closed_) return SendStatus::kClosed;
      if (items_.size() >= capacity_) {
        return ctx && ctx->IsDone() ? SendStatus::kDone : SendStatus::kFull;
      }
      items_.push_back(std::move(v));
      ws.swap(waiters_);
    }
    not_empty_.notify_one();
    for (auto& w : ws)
      if (auto p = w.lock()) p->Wake();
    return SendStatus::kSent;
  }

  std::optional<T> RecvUntil(const Context* ctx, std::optional<TimePoint> until) {
    DoneRegistration reg;  // outlives lock, see SendUntil
    if (ctx) {
      reg = ctx->OnDone([this] {
        std::lock_guard l(mu_);
        not_empty_.notify_all();
      });
    }
    std::unique_lock lock(mu_);
    auto can = [&] { return closed_ || !items_.empty() || (ctx && ctx->IsDone()); };
    if (until) {
      not_empty_.wait_until(lock, *until, can);
    } else {
      not_empty_.wait(lock, can);
    }
    if (items_.empty()) {
      lock.unlock();
      return std::nullopt;
    }
    T v = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
  std::vector<std::weak_ptr<detail::Waiter>> waiters_;
};

}  // namespace quorlex::base
