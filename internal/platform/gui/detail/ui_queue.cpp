/*
 * Passes functions from other threads to the UI thread through a deque guarded by mu_, which Drain
 * empties in posting order. Functions and the wake callback run without mu_ held, so they may post
 * again. BindToCurrentThread must come first, or RunAndWait on the UI thread would queue its
 * function and wait for itself.
 */
#include "internal/platform/gui/detail/ui_queue.h"

#include "internal/platform/gui/host.h"

namespace quorlex::platform::gui::detail {

void UIQueue::BindToCurrentThread() {
  std::lock_guard lock(mu_);
  ui_thread_ = std::this_thread::get_id();
}

bool UIQueue::OnUIThread() const {
  std::lock_guard lock(mu_);
  return ui_thread_ == std::this_thread::get_id();
}

void UIQueue::Post(Task fn, Task after) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    items_.push_back({std::move(fn), std::move(after), nullptr});
  }
  if (wake_) wake_();
}

base::Result<void> UIQueue::RunAndWait(Task fn) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(base::Error(kLoopEnded));
    if (ui_thread_ == std::this_thread::get_id()) {
      waiter.reset();
    } else {
      items_.push_back({std::move(fn), {}, waiter});
    }
  }
  // No waiter means this is the UI thread; fn runs ahead of anything already queued.
  if (!waiter) {
    fn();
    return {};
  }
  if (wake_) wake_();
  std::unique_lock lock(waiter->mu);
  // The predicate covers a function that finished before the wait began, as well as spurious
  // wakeups.
  waiter->cv.wait(lock, [&] { return waiter->done; });
  if (waiter->failed) return base::Fail(base::Error(kLoopEnded));
  return {};
}

size_t UIQueue::Drain() {
  std::deque<Item> batch;
  {
    std::lock_guard lock(mu_);
    // Once swapped out, the batch is beyond the reach of Close and still runs in full; functions
    // posted meanwhile wait for the next Drain.
    batch.swap(items_);
  }
  size_t ran = 0;
  while (!batch.empty()) {
    Item item = std::move(batch.front());
    batch.pop_front();
    if (item.fn) item.fn();
    if (item.after) item.after();
    if (item.waiter) {
      std::lock_guard lock(item.waiter->mu);
      item.waiter->done = true;
      item.waiter->cv.notify_all();
    }
    ++ran;
  }
  return ran;
}

size_t UIQueue::Pending() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void UIQueue::Close() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap, so no item can slip in afterwards and leave its waiter
    // blocked.
    closed_ = true;
    dropped.swap(items_);
  }
  for (Item& item : dropped) {
    if (!item.waiter) continue;
    std::lock_guard lock(item.waiter->mu);
    item.waiter->done = true;
    item.waiter->failed = true;
    item.waiter->cv.notify_all();
  }
}

bool UIQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace quorlex::platform::gui::detail
