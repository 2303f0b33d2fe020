/*
 * Checks how contexts end, how the end spreads from parent to child, and how callbacks are run and
 * withdrawn. An end carries a kind, cancelled or deadline exceeded, which descendants take over
 * from the context that ended first. OnDone returns a registration that owns the callback's place:
 * dropping it withdraws the callback, or waits if the callback is running on another thread.
 */
#include "internal/base/context.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorlex::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.IsDone());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Wait(5ms));
}

TEST(Context, CancelReachesEveryDescendantAndWakesWaiters) {
  auto [root, cancel] = WithCancel(Context());
  auto [child, cancel_child] = WithCancel(root);
  // The hour-long timeout cannot expire during the test, so the end must come from the root's
  // cancel two levels up.
  auto [grandchild, unused] = WithTimeout(child, 1h);
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // Each thread holds its own copy of the context, and the copies share one state.
    waiters.emplace_back([&, g = grandchild] {
      g.Wait();
      ++woke;
    });
  }
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(woke.load(), 0);
  cancel();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 4);
  ASSERT_TRUE(grandchild.Err());
  EXPECT_TRUE(IsCancelled(*grandchild.Err()));
  EXPECT_TRUE(child.IsDone());
}

TEST(Context, CancellingChildLeavesParentRunning) {
  auto [root, cancel] = WithCancel(Context());
  auto [child, cancel_child] = WithCancel(root);
  cancel_child();
  EXPECT_TRUE(child.IsDone());
  EXPECT_FALSE(root.IsDone());
  // The root is ended here by its own cancel function, which the child's cancel left untouched.
  cancel();
}

// No event will follow from a parent that has already ended, so the child has to take over its
// state when it is created.
TEST(Context, ChildOfEndedParentIsBornEnded) {
  auto [root, cancel] = WithCancel(Context());
  cancel();
  auto [child, c2] = WithCancel(root);
  EXPECT_TRUE(child.IsDone());
  EXPECT_TRUE(IsCancelled(*child.Err()));
}

TEST(Context, DeadlineFiresWithItsOwnKind) {
  auto start = Now();
  auto [ctx, cancel] = WithTimeout(Context(), 30ms);
  ASSERT_TRUE(ctx.Wait(5s));
  // The wait may end late but not early; its 5 s limit only keeps a failure from hanging the test.
  EXPECT_GE(Now() - start, 30ms);
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(Is(*ctx.Err(), kDeadlineExceeded));
  EXPECT_FALSE(IsCancelled(*ctx.Err()));
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  auto [parent, c1] = WithTimeout(Context(), 20ms);
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  // The requested hour would outlive the parent, so the child reports the parent's 20 ms deadline.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  ASSERT_TRUE(child.Wait(5s));
  EXPECT_TRUE(Is(*child.Err(), kDeadlineExceeded));
}

TEST(Context, PastDeadlineEndsAtOnce) {
  auto [ctx, cancel] = WithDeadline(Context(), Now() - 1s);
  EXPECT_TRUE(ctx.IsDone());
}

TEST(Context, OnDoneRunsOnceAndImmediatelyWhenAlreadyDone) {
  auto [ctx, cancel] = WithCancel(Context());
  std::atomic<int> calls{0};
  auto reg = ctx.OnDone([&] { ++calls; });
  cancel();
  // The second cancel is a no-op, so the callback is not run again.
  cancel();
  EXPECT_EQ(calls.load(), 1);
  auto late = ctx.OnDone([&] { ++calls; });
  // The context has already ended, so the callback has run by the time OnDone returns.
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, StoppedRegistrationNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context());
  bool ran = false;
  {
    // The registration dies at the end of this block, before the cancel, and takes the callback
    // with it.
    auto reg = ctx.OnDone([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, StopWaitsForRunningCallback) {
  auto [ctx, cancel] = WithCancel(Context());
  std::atomic<bool> started{false}, finished{false};
  // Holding the registration by pointer lets the test destroy it at a chosen moment, while the
  // callback is still asleep.
  auto reg = std::make_unique<DoneRegistration>(ctx.OnDone([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread canceller([c = cancel] { c(); });
  while (!started) std::this_thread::yield();
  reg.reset();  // must not return before the callback is done with its captures
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(Context, CallbackMayStopItsOwnRegistration) {
  auto [ctx, cancel] = WithCancel(Context());
  // Declared before the callback is registered, because the callback refers to it.
  DoneRegistration reg;
  bool ran = false;
  reg = ctx.OnDone([&] {
    reg.Stop();  // would deadlock if Stop waited for its own callback
    ran = true;
  });
  cancel();
  EXPECT_TRUE(ran);
}

TEST(Context, SleepForReturnsEarlyWithTheError) {
  auto [ctx, cancel] = WithTimeout(Context(), 10ms);
  // The context's 10 ms cut the 10 s sleep short, and the error tells why.
  auto r = SleepFor(ctx, 10s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kDeadlineExceeded));
  EXPECT_TRUE(SleepFor(Context(), 1ms));
}

}  // namespace
}  // namespace quorlex::base
