// The wake-up signal shared by Select, Chan and Context.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorlex::base::detail {

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;

  void Wake() {
    {
      std::lock_guard lock(mu);
      woken = true;
    }
    cv.notify_all();
  }
};

}  // namespace quorlex::base::detail
