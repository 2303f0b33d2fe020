/*
 * Exercises a queue of callbacks that other threads may post to and one bound thread drains. Each
 * test binds the queue to its own thread, so the test plays the UI loop and posted work waits
 * until it calls Drain. Post returns without waiting, RunAndWait blocks a foreign thread until its
 * function has run or the queue is closed.
 */
#include "internal/platform/gui/detail/ui_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "internal/platform/gui/host.h"

namespace quorlex::platform::gui::detail {
namespace {

using namespace std::chrono_literals;

TEST(UIQueueTest, PostsRunInOrderOnDrainAndNeverInline) {
  std::atomic<int> wakes{0};
  UIQueue q([&] { wakes++; });
  q.BindToCurrentThread();
  std::vector<int> ran;
  q.Post([&] { ran.push_back(1); });
  // The second callback runs after its task but is not counted as one: two posts give a drain
  // count of 2 and three entries, 1, 2, 20.
  q.Post([&] { ran.push_back(2); }, [&] { ran.push_back(20); });
  EXPECT_TRUE(ran.empty());  // posting on the UI thread still waits for the loop
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(q.Drain(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 20}));
}

TEST(UIQueueTest, RunAndWaitRunsInlineOnTheUIThreadAndWaitsElsewhere) {
  UIQueue q(nullptr);
  q.BindToCurrentThread();
  bool inline_ran = false;
  ASSERT_TRUE(q.RunAndWait([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);
  EXPECT_EQ(q.Pending(), 0u);

  std::thread::id ran_on;
  // This call needs a thread of its own, since on the bound thread the function would run inline
  // and never be queued.
  auto waiter = std::async(std::launch::async, [&] { return q.RunAndWait([&] { ran_on = std::this_thread::get_id(); }); });
  while (q.Pending() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  q.Drain();
  auto r = waiter.get();
  EXPECT_TRUE(r);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(UIQueueTest, AfterCloseWaitersFailAtOnceAndPostsAreDropped) {
  UIQueue q(nullptr);
  q.BindToCurrentThread();
  bool ran = false;
  auto waiter = std::async(std::launch::async, [&] { return q.RunAndWait([&] { ran = true; }); });
  while (q.Pending() == 0) std::this_thread::sleep_for(1ms);
  // The task is already pending here, so Close has to release a blocked waiter, not just refuse a
  // new one.
  q.Close();
  auto r = waiter.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), kLoopEnded));
  EXPECT_FALSE(ran);

  auto again = q.RunAndWait([&] { ran = true; });  // even on the UI thread
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), kLoopEnded));
  q.Post([&] { ran = true; });
  EXPECT_EQ(q.Drain(), 0u);
  EXPECT_FALSE(ran);
}

TEST(UIQueueTest, PostingNeverWaitsForABusyUIThread) {
  UIQueue q(nullptr);
  q.BindToCurrentThread();
  std::atomic<int> done{0};
  // The poster runs while the UI thread is busy (here: not draining at all).
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) q.Post([&] { done++; });
  });
  // If Post waited for a drain, this join would hang, because the drain comes after it.
  poster.join();
  EXPECT_EQ(q.Pending(), 1000u);
  EXPECT_EQ(q.Drain(), 1000u);
  EXPECT_EQ(done.load(), 1000);
}

}  // namespace
}  // namespace quorlex::platform::gui::detail
