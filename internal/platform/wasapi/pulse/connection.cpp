/*
 * Runs a PulseAudio context on a threaded mainloop and turns its callbacks into bounded blocking
 * waits. Callbacks wake the waiting thread, which tests its condition again and sleeps on if it
 * does not hold yet. Open and Await both rest on WaitUntil, whose sleep releases the mainloop lock
 * so that callbacks can run.
 */
#include "internal/platform/wasapi/pulse/connection.h"

#include <pulse/rtclock.h>

namespace quorlex::platform::wasapi::pulse {

namespace {

void OnContextState(pa_context*, void* userdata) {
  static_cast<Connection*>(userdata)->Signal();
}

struct Deadline {
  const Connection* conn;
  bool fired = false;
};

void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->fired = true;
  d->conn->Signal();
}

}  // namespace

HRESULT Connection::Open(const PulseOptions& options, std::shared_ptr<Connection>* out) {
  out->reset();
  // Owned from the start, so every early return runs the destructor, which accepts a missing loop
  // or context. The inner scope below unlocks before that happens.
  std::shared_ptr<Connection> c(new Connection());
  c->options_ = options;
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return E_OUTOFMEMORY;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.ApplicationName.c_str());
  c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), options.ApplicationName.c_str(), props);
  pa_proplist_free(props);
  if (!c->ctx_) return E_OUTOFMEMORY;
  pa_context_set_state_callback(c->ctx_, OnContextState, c.get());
  if (pa_threaded_mainloop_start(c->loop_) < 0) return E_FAIL;
  {
    Lock lock(*c);
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    bool ready = c->WaitUntil([&] { return pa_context_get_state(c->ctx_) == PA_CONTEXT_READY; });
    if (!ready) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  }
  *out = std::move(c);
  return S_OK;
}

Connection::~Connection() {
  if (loop_ && ctx_) {
    Lock lock(*this);
    // Cleared first so that disconnecting does not signal through an object being destroyed.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
  }
  // Stopping joins the mainloop thread, so the lock must be released by now; the context and loop
  // are freed only after that thread has ended.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (ctx_) pa_context_unref(ctx_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

bool Connection::Ready() const { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

bool Connection::WaitUntil(const std::function<bool()>& done) const {
  if (done()) return true;
  Deadline deadline{this};
  pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(options_.TimeoutMs) * PA_USEC_PER_MSEC;
  pa_time_event* timer = pa_context_rttime_new(ctx_, at, OnDeadline, &deadline);
  bool ok = false;
  for (;;) {
    // Tested before the failure checks, so a condition met just as the deadline fires still counts
    // as success.
    if (done()) {
      ok = true;
      break;
    }
    pa_context_state_t st = pa_context_get_state(ctx_);
    if (deadline.fired || st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) break;
    pa_threaded_mainloop_wait(loop_);
  }
  // The timer points at the deadline in this stack frame and must be freed before returning.
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return ok;
}

bool Connection::Await(pa_operation* op) const {
  if (!op) return false;
  bool ok = WaitUntil([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // A cancelled operation also ends the wait, but does not count as done.
  ok = ok && pa_operation_get_state(op) == PA_OPERATION_DONE;
  // After a timeout or lost connection, cancelling keeps the operation's callback from running
  // later.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return ok;
}

void SignalSuccess(pa_context*, int, void* connection) { static_cast<Connection*>(connection)->Signal(); }
void SignalStreamSuccess(pa_stream*, int, void* connection) { static_cast<Connection*>(connection)->Signal(); }

}  // namespace quorlex::platform::wasapi::pulse
