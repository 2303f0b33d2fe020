/*
 * Keeps the cancellation state of a tree of contexts: cancelling one sets its error, runs its
 * callbacks, then cancels its children and wakes its waiters. Parents and children refer to each
 * other through weak pointers, so these links keep no context alive. No state's mutex is held
 * while another's is taken; Cancel collects children and waiters under its own lock and handles
 * them after releasing it. Default contexts share one background state that never ends.
 */
#include "internal/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorlex::base {
namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  bool background = false;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<TimePoint> deadline;
  std::weak_ptr<ContextState> parent;
  uint64_t next_id = 1;
  std::map<uint64_t, std::weak_ptr<ContextState>> children;
  uint64_t id_in_parent = 0;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Callback being run by the cancelling thread, so Stop() can wait for it.
  uint64_t running_id = 0;
  std::thread::id running_thread;
  std::vector<std::weak_ptr<Waiter>> waiters;
  Timer timer;

  void Cancel(const Error& why) {
    std::map<uint64_t, std::weak_ptr<ContextState>> kids;
    std::vector<std::weak_ptr<Waiter>> ws;
    std::shared_ptr<ContextState> p;
    uint64_t my_id;
    {
      std::unique_lock lock(mu);
      // The first error stays. A later Cancel returns at once, even while the first one is still
      // running callbacks.
      if (err) return;
      err = why;
      timer.Stop();
      kids.swap(children);
      ws.swap(waiters);
      p = parent.lock();
      my_id = id_in_parent;
      cv.notify_all();
      // Run callbacks one by one without the lock; Stop() may remove the
      // ones not yet run, and waits for the one running.
      while (!callbacks.empty()) {
        auto it = callbacks.begin();
        auto fn = std::move(it->second);
        running_id = it->first;
        running_thread = std::this_thread::get_id();
        callbacks.erase(it);
        lock.unlock();
        if (fn) fn();
        lock.lock();
        running_id = 0;
        cv.notify_all();
      }
    }
    for (auto& [id, weak] : kids) {
      if (auto k = weak.lock()) k->Cancel(why);
    }
    for (auto& weak : ws) {
      if (auto w = weak.lock()) w->Wake();
    }
    if (p) {
      // Without this erase, a long-lived parent would keep an entry for each child that was
      // cancelled before it.
      std::lock_guard lock(p->mu);
      p->children.erase(my_id);
    }
  }
};

}  // namespace detail

namespace {
std::shared_ptr<detail::ContextState> BackgroundState() {
  static auto s = [] {
    auto st = std::make_shared<detail::ContextState>();
    st->background = true;
    return st;
  }();
  return s;
}
}  // namespace

Context::Context() : state_(BackgroundState()) {}

bool Context::IsDone() const {
  if (state_->background) return false;
  std::lock_guard lock(state_->mu);
  return state_->err.has_value();
}

// On the background state this blocks forever, as its error is never set; the timed form is then a
// plain sleep.
void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->err.has_value(); });
}

bool Context::Wait(Duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->err.has_value(); });
}

std::optional<Error> Context::Err() const {
  if (state_->background) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<TimePoint> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  if (state_->background) return {};
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return DoneRegistration(state_, id);
    }
  }
  // An ended context runs fn right here on the caller's thread, so the caller must not hold a lock
  // that fn takes. Chan therefore registers before it locks its mutex.
  fn();
  return {};
}

void Context::AddWaiter(const std::shared_ptr<detail::Waiter>& w) const {
  if (state_->background) return;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      state_->waiters.push_back(w);
      return;
    }
  }
  w->Wake();
}

void Context::RemoveWaiter(const std::shared_ptr<detail::Waiter>& w) const {
  if (state_->background) return;
  std::lock_guard lock(state_->mu);
  auto& ws = state_->waiters;
  ws.erase(std::remove_if(ws.begin(), ws.end(),
                          [&](const std::weak_ptr<detail::Waiter>& x) {
                            auto p = x.lock();
                            return !p || p == w;
                          }),
           ws.end());
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    // The registration held so far is withdrawn first, which may wait for its callback to finish.
    Stop();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void DoneRegistration::Stop() {
  if (!state_ || id_ == 0) return;
  std::unique_lock lock(state_->mu);
  state_->callbacks.erase(id_);
  // Once Stop returns on another thread, the callback is neither running nor going to run, so what
  // it captured may be destroyed. The cancelling thread itself skips the wait: a callback that
  // stops its own registration would otherwise wait for itself.
  if (state_->running_thread != std::this_thread::get_id()) {
    state_->cv.wait(lock, [&] { return state_->running_id != id_; });
  }
  id_ = 0;
  lock.unlock();
  state_.reset();
}

void CancelFunc::operator()() const {
  if (state_) state_->Cancel(Error(kCancelled));
}

namespace {

std::shared_ptr<detail::ContextState> NewChild(const Context& parent_ctx,
                                               const std::shared_ptr<detail::ContextState>& parent) {
  auto child = std::make_shared<detail::ContextState>();
  if (parent->background) return child;
  std::optional<Error> parent_err;
  {
    std::lock_guard lock(parent->mu);
    child->deadline = parent->deadline;
    // Testing err and adding the child under one lock leaves no gap in which the parent could be
    // cancelled without reaching the child.
    if (parent->err) {
      parent_err = parent->err;
    } else {
      child->parent = parent;
      child->id_in_parent = parent->next_id++;
      parent->children.emplace(child->id_in_parent, child);
    }
  }
  if (parent_err) child->Cancel(*parent_err);
  return child;
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = NewChild(parent, parent.state_);
  return {Context(child), CancelFunc(child)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  auto child = NewChild(parent, parent.state_);
  bool earlier;
  {
    std::lock_guard lock(child->mu);
    // With a parent due in 5 s, a child that asks for 8 s stays at 5 s. It gets no timer of its
    // own and relies on the parent's cancellation.
    earlier = !child->deadline || deadline < *child->deadline;
    if (earlier) child->deadline = deadline;
  }
  if (earlier) {
    if (deadline <= Now()) {
      child->Cancel(Error(kDeadlineExceeded));
    } else {
      // The weak pointer keeps a pending timer from holding the context in memory.
      std::weak_ptr<detail::ContextState> weak = child;
      Timer t = AfterFunc(deadline - Now(), [weak] {
        if (auto c = weak.lock()) c->Cancel(Error(kDeadlineExceeded));
      });
      std::lock_guard lock(child->mu);
      child->timer = t;
      // Cancel may have run before the timer was stored and so stopped only an empty one; the
      // stored timer then has to be stopped here.
      if (child->err) child->timer.Stop();
    }
  }
  return {Context(child), CancelFunc(child)};
}

Result<void> SleepFor(const Context& ctx, Duration d) {
  // Wait returns true only when the error is set, and it is never cleared, so Err has a value
  // here.
  if (ctx.Wait(d)) return Fail(*ctx.Err());
  return {};
}

}  // namespace quorlex::base
