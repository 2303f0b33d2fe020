// The dubbing queue: cleans and numbers the texts to be spoken, hands them to
// the Backend at most two at a time, and picks each part's speaking rate from
// the estimated backlog (the normal rate while the voice keeps up, rising to
// the maximum as it falls behind, the maximum while draining). The sidecar's
// "done" reports correct the estimates with a running average.
//
// Threading: every method may be called from any thread. The queue has no
// thread of its own: parts are sent on the thread that enqueues, reports an
// event or installs a backend. Two locks: the send lock is held for a whole
// send pass including the backend's Speak, so parts reach the backend in
// order; the item lock guards the lists and is never held while the backend
// is called. A backend must not call back into the queue from inside Speak.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/tts/backend.h"

namespace quorlex::tts {

struct Options {
  double Speed = 0;     // normal rate; 0 or less gives 1.3
  double MaxSpeed = 0;  // below Speed gives max(Speed, 1.8)
  base::Duration SpeedUpFrom{};  // 0 or less gives 2 s
  base::Duration SpeedUpTo{};    // not above SpeedUpFrom gives max(SpeedUpFrom + 1 s, 10 s)
  bool SpellAcronyms = false;
  base::LogFunc Log;
  std::function<base::TimePoint()> now;  // the monotonic clock when empty
  base::Duration drainTimeout = std::chrono::seconds(90);
};

class Queue {
 public:
  explicit Queue(Options opts);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Installs the backend (or none) and forgets every part in flight.
  void SetBackend(std::shared_ptr<Backend> backend);
  void SetSpellAcronyms(bool on);
  void SetSpeeds(double speed, double maxSpeed);
  void SetVolume(double v);
  void SetMuted(bool on);
  bool Muted();

  void Enqueue(int64_t recordID, std::string_view text);
  void HandleEvent(const Event& ev);
  // Waits until everything has been spoken, at most drainTimeout (then the
  // rest is dropped); returns at once when the backend has gone for good.
  void Drain();
  void Flush();

  base::Duration Backlog();
  int Pending();
  double Correction();  // the factor applied to weights, starting at 1

 private:
  struct Item {
    int64_t id = 0;
    int64_t seq = 0;
    int part = 0;
    std::string text;
    int weight = 0;
    double rate = 0;
    base::TimePoint queued{};
    base::TimePoint sentAt{};
    base::TimePoint start{};  // zero until the sidecar began to play it
    int64_t total = 0;
    int64_t chars = 0;
  };
  // A one-shot signal, closed whenever nothing waits and nothing is in flight.
  struct Idle {
    bool closed = false;
  };

  void pump();
  base::Duration backlogLocked();
  double speedFor(base::Duration backlog);
  void closeIdleLocked();
  void log(const std::string& line);

  Options opts_;
  std::shared_ptr<Backend> backend_;
  std::mutex sendMu_;
  std::mutex mu_;
  std::condition_variable idleCv_;
  std::deque<Item> items_;
  std::deque<Item> sent_;
  int64_t seq_ = 0;
  int64_t lastID_ = 0;
  int lastPart_ = 0;
  double correction_ = 1;
  bool draining_ = false;
  bool muted_ = false;
  bool backendGone_ = false;  // a backend was installed and then removed
  std::shared_ptr<Idle> idle_;
};

std::shared_ptr<Queue> NewQueue(Options opts);

}  // namespace quorlex::tts
