// One PulseAudio context on its own threaded mainloop.
//
// Every pa_* call on the context or its streams is made with the mainloop
// lock held (Connection::Lock, recursive; never wait while holding it
// twice); callbacks run on the mainloop thread with the
// lock held and must never drop the last reference to the Connection (it
// cannot stop its own thread). Waiting helpers are bounded by the
// connection's timeout, so a stuck server never hangs a caller.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

#include "internal/platform/wasapi/hresult.h"
#include "internal/platform/wasapi/platform.h"

namespace quorlex::platform::wasapi::pulse {

class Connection {
 public:
  // Connects to the server named by the environment (PULSE_SERVER or the
  // runtime folder). AUDCLNT_E_SERVICE_NOT_RUNNING when that fails.
  static HRESULT Open(const PulseOptions& options, std::shared_ptr<Connection>* out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  class Lock {
   public:
    explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return ctx_; }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
  const PulseOptions& options() const { return options_; }

  // Under the lock: the context is connected and usable.
  bool Ready() const;
  // Under the lock: waits until done() holds, the context fails or the
  // timeout passes; true when done() held.
  bool WaitUntil(const std::function<bool()>& done) const;
  // Under the lock: waits for the operation and unrefs it; true when it ran
  // to completion.
  bool Await(pa_operation* op) const;
  // From callbacks: wake every waiter.
  void Signal() const { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  Connection() = default;
  PulseOptions options_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

// The usual callback signature for a pa_operation's success: wakes waiters.
void SignalSuccess(pa_context* ctx, int success, void* connection);
void SignalStreamSuccess(pa_stream* s, int success, void* connection);

}  // namespace quorlex::platform::wasapi::pulse
