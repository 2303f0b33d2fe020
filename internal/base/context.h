// Cancellation with parents and deadlines.
//
// A Context is a cheap handle; copies share one state. Cancelling a context
// cancels all contexts derived from it. Err() says why it ended: kCancelled
// or kDeadlineExceeded. OnDone callbacks wake blocking work that cannot wait
// on the context itself (a curl multi loop, a socket, a child process).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/waiter.h"

namespace quorlex::base {

namespace detail {
struct ContextState;
}

class Context;

// Unregisters an OnDone callback when destroyed (or on Stop). If the callback
// is running on another thread at that moment, waits for it to finish, so
// what it captured may be freed afterwards.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
  DoneRegistration& operator=(DoneRegistration&& o) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration() { Stop(); }
  void Stop();

 private:
  friend class Context;
  DoneRegistration(std::shared_ptr<detail::ContextState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The background context: never done.
  Context();
  static Context Background() { return Context(); }

  bool IsDone() const;
  // Blocks until done.
  void Wait() const;
  // Blocks until done or the timeout passes; true when done.
  bool Wait(Duration timeout) const;
  // Why the context ended; empty while it runs.
  std::optional<Error> Err() const;
  std::optional<TimePoint> Deadline() const;

  // Runs fn once when the context is done, on the thread that ends it (or at
  // once, on this thread, when it already is). fn must not block for long.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // For Select: wake the waiter when done.
  void AddWaiter(const std::shared_ptr<detail::Waiter>& w) const;
  void RemoveWaiter(const std::shared_ptr<detail::Waiter>& w) const;

 private:
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context&, TimePoint);
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Ends its context (and every context derived from it) with kCancelled.
// Copyable; calling it more than once does nothing more.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, TimePoint);
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// Also ends with kDeadlineExceeded at the deadline (or the parent's, if earlier).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
inline std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d) {
  return WithDeadline(parent, Now() + d);
}

// Sleeps for d unless the context ends first; returns the context's error then.
Result<void> SleepFor(const Context& ctx, Duration d);

}  // namespace quorlex::base
