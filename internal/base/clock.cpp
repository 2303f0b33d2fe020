/*
 * Converts local wall-clock times to and from text, formats durations, and runs delayed callbacks
 * on one detached thread. AfterFunc puts a shared state into a queue ordered by due time, and the
 * thread takes it out when it is due. The state's done flag settles the race between firing and
 * stopping: whichever side sets it first owns the callback.
 */
#include "internal/base/clock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quorlex::base {

std::tm LocalTm(WallTime t) {
  std::time_t tt = WallClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

WallTime FromLocalTm(std::tm tm) {
  // -1 lets mktime work out daylight saving for the date; the 0 of a zeroed tm would mean standard
  // time and shift summer times by an hour.
  tm.tm_isdst = -1;
  return WallClock::from_time_t(std::mktime(&tm));
}

namespace {
// "1.500" -> "1.5", "2.000" -> "2".
std::string withFraction(int64_t whole, int64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // frac must be below 10 to the power of digits, or the padding count wraps around. With 1, 50
  // and 3 digits, "50" becomes "050", then "05", and the result is "1.05".
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}
}  // namespace

std::string FormatDuration(Duration d) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value
  // doesn't fit the signed type.
  uint64_t u = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + withFraction(int64_t(u / 1000), int64_t(u % 1000), 3) + "µs";
  if (u < 1000000000) return sign + withFraction(int64_t(u / 1000000), int64_t(u % 1000000), 6) + "ms";
  uint64_t secs = u / 1000000000, frac = u % 1000000000;
  uint64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  std::string out = sign;
  if (h) out += std::to_string(h) + "h";
  if (h || m) out += std::to_string(m) + "m";
  return out + withFraction(int64_t(s), int64_t(frac), 9) + "s";
}

std::string FormatLocal(WallTime t, const char* format) {
  std::tm tm = LocalTm(t);
  char buf[256];
  // strftime returns 0 when the text doesn't fit the buffer, and the result is then an empty
  // string.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

Result<WallTime> ParseLocal(const char* format, std::string_view text) {
  std::string s(text);
  std::tm tm{};
  const char* end = strptime(s.c_str(), format, &tm);
  if (!end || *end != '\0') {
    return Fail("parsing time \"" + s + "\": does not match the layout");
  }
  return FromLocalTm(tm);
}

struct Timer::State {
  std::function<void()> fn;
  std::atomic<bool> done{false};  // fired or stopped
};

namespace {

// One thread for every timer of the process; sleeps until the earliest due.
class TimerThread {
 public:
  static TimerThread& Get() {
    static TimerThread* t = new TimerThread();  // lives until exit, never joined
    return *t;
  }

  void Add(TimePoint due, std::shared_ptr<Timer::State> s) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(due, std::move(s));
    }
    // The new timer may be due before the one the thread sleeps for, so the thread has to look
    // again.
    cv_.notify_one();
  }

 private:
  TimerThread() { std::thread([this] { Loop(); }).detach(); }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      if (it->first > Clock::now()) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto s = std::move(it->second);
      queue_.erase(it);
      // A stopped timer stays queued until its due time and is dropped here.
      if (s->done.exchange(true)) continue;
      auto fn = std::move(s->fn);
      // Running the callback without the lock lets it call AfterFunc, which takes mu_.
      lock.unlock();
      if (fn) fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, std::shared_ptr<Timer::State>> queue_;
};

}  // namespace

bool Timer::Stop() {
  if (!state_) return false;
  bool stopped = !state_->done.exchange(true);
  if (stopped) state_->fn = nullptr;  // release what the callback holds
  return stopped;
}

Timer AfterFunc(Duration d, std::function<void()> fn) {
  auto s = std::make_shared<Timer::State>();
  s->fn = std::move(fn);
  TimerThread::Get().Add(Clock::now() + d, s);
  return Timer(std::move(s));
}

}  // namespace quorlex::base
