// The queue of functions for the UI thread, shared by the real and the fake
// host. Posting takes a short lock and wakes the loop; it never waits for the
// UI thread. RunAndWait waits, unless called on the UI thread (inline) or
// after Close (fails at once with kLoopEnded, as do waiters still queued).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/base/error.h"

namespace quorlex::platform::gui::detail {

class UIQueue {
 public:
  using Task = std::function<void()>;

  explicit UIQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // The calling thread becomes the UI thread.
  void BindToCurrentThread();
  bool OnUIThread() const;

  // after runs right after fn (the host's "redraw that window").
  void Post(Task fn, Task after = {});
  base::Result<void> RunAndWait(Task fn);

  // Runs what was queued when called; returns how many ran.
  size_t Drain();
  size_t Pending() const;
  // Ends the queue: waiters fail, queued functions are dropped, later posts too.
  void Close();
  bool Closed() const;

 private:
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool failed = false;
  };
  struct Item {
    Task fn;
    Task after;
    std::shared_ptr<Waiter> waiter;
  };

  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::deque<Item> items_;
  bool closed_ = false;
  std::thread::id ui_thread_;
};

}  // namespace quorlex::platform::gui::detail
