/*
 * Checks local time text, compact durations and one-shot timers. Formatting and parsing are tested
 * against each other in local time, so the results do not depend on the machine's time zone. Timer
 * callbacks run while the test thread sleeps, so results pass through atomics and are polled with
 * an upper limit.
 */
#include "internal/base/clock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace quorlex::base {
namespace {

using namespace std::chrono_literals;

TEST(Clock, FormatAndParseLocalRoundTrip) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  // Months count from 0, so 2 is March; years count from 1900.
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_hour = 9;
  tm.tm_min = 30;
  tm.tm_sec = 5;
  WallTime t = FromLocalTm(tm);
  EXPECT_EQ(FormatLocal(t, "%Y-%m-%d-%H%M"), "2025-03-01-0930");
  EXPECT_EQ(FormatLocal(t, "%H:%M:%S"), "09:30:05");
  auto back = ParseLocal("%Y-%m-%d %H:%M", "2025-03-01 09:30");
  ASSERT_TRUE(back);
  // The pattern has no seconds, so they come back as 00 and not as the original 05.
  EXPECT_EQ(FormatLocal(*back, "%Y-%m-%d %H:%M:%S"), "2025-03-01 09:30:00");
  EXPECT_FALSE(ParseLocal("%Y-%m-%d %H:%M", "2025-03-01 09:30 trailing"));
  EXPECT_FALSE(ParseLocal("%Y-%m-%d", "yesterday"));
}

TEST(Clock, FormatDurationCompact) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  struct Case {
    Duration d;
    const char* want;
  };
  // Leading zero units are dropped but inner ones stay: 123 s is 2m3s, while 3600.25 s keeps its
  // 0m.
  const Case cases[] = {
      {0ms, "0s"},           {nanoseconds(999), "999ns"}, {microseconds(12), "12µs"},
      {850ms, "850ms"},      {microseconds(1500), "1.5ms"}, {1500ms, "1.5s"},
      {2s, "2s"},            {123s, "2m3s"},          {3600s + 250ms, "1h0m0.25s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Timer, FiresOnceAndStopPrevents) {
  std::atomic<int> fired{0};
  Timer t = AfterFunc(10ms, [&] { ++fired; });
  // Adding 100 makes a wrongly fired timer stand out from the single expected increment.
  Timer stopped = AfterFunc(10ms, [&] { fired += 100; });
  EXPECT_TRUE(stopped.Stop());
  for (int i = 0; i < 500 && fired.load() == 0; ++i) std::this_thread::sleep_for(2ms);
  // Allows time for a second firing or for the stopped timer to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(t.Stop());
}

TEST(Timer, EarlierDeadlineFiresFirst) {
  std::atomic<int> order{0}, first{0};
  // Only the first callback to run sees order at 0. This timer is created first, so a result of 1
  // proves that deadlines decide.
  Timer late = AfterFunc(60ms, [&] { if (order++ == 0) first = 2; });
  Timer early = AfterFunc(5ms, [&] { if (order++ == 0) first = 1; });
  for (int i = 0; i < 1000 && order.load() < 2; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(first.load(), 1);
}

}  // namespace
}  // namespace quorlex::base
