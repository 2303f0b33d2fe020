// Monotonic time, wall-clock formatting and a shared timer thread.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::base {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;
using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

using std::chrono::milliseconds;
using std::chrono::seconds;

inline TimePoint Now() { return Clock::now(); }
inline WallTime WallNow() { return WallClock::now(); }

// Compact duration text with unit letters: "850ms", "1.5s", "2m3s",
// "1h0m0.25s", "12µs", "0s".
std::string FormatDuration(Duration d);

// Local wall-clock text with a strftime format ("%Y-%m-%d-%H%M").
std::string FormatLocal(WallTime t, const char* format);
// Parses local wall-clock text with a strptime format; the whole text must match.
Result<WallTime> ParseLocal(const char* format, std::string_view text);
// Broken-down local time.
std::tm LocalTm(WallTime t);
WallTime FromLocalTm(std::tm tm);

// A one-shot timer on the shared timer thread. Callbacks must be short:
// they run one after another on that thread.
class Timer {
 public:
  Timer() = default;
  // Stops the timer; true when it had not fired yet. Never waits for a
  // running callback.
  bool Stop();
  explicit operator bool() const { return static_cast<bool>(state_); }

  struct State;

 private:
  friend Timer AfterFunc(Duration, std::function<void()>);
  explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Calls fn once after d, on the timer thread.
Timer AfterFunc(Duration d, std::function<void()> fn);

}  // namespace quorlex::base
