// An auto-reset event: Set wakes one Wait (or the next one), then the event
// is clear again. The render side signals it when it wants data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorlex::platform::wasapi {

class Event {
 public:
  void Set() {
    {
      std::lock_guard lock(mu_);
      signalled_ = true;
    }
    cv_.notify_one();
  }
  // True when signalled within the timeout; the signal is consumed.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace quorlex::platform::wasapi
