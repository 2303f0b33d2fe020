/*
 * Exercises channels, selection over them and a wait group, with real threads wherever an
 * operation has to block. A channel holds a bounded number of values; closing it refuses new ones,
 * lets the stored ones out and then yields nullopt. Select builds on the same channels and adds
 * contexts, timeouts and a default branch, running the handler of the branch that won. Short
 * sleeps give threads time to block before the event that should wake them.
 */
#include "internal/base/chan.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/select.h"
#include "internal/base/sync.h"

namespace quorlex::base {
namespace {

using namespace std::chrono_literals;

TEST(Chan, KeepsOrderAndDrainsAfterClose) {
  // Room for three values leaves a slot free, so the third Send fails because of the close and not
  // because the channel is full.
  Chan<int> ch(3);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Send(2));
  ch.Close();
  EXPECT_FALSE(ch.Send(3));
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.Recv(), std::nullopt);
}

TEST(Chan, FullAndEmptyTimeouts) {
  Chan<int> ch(1);
  EXPECT_EQ(ch.TrySend(1), SendStatus::kSent);
  EXPECT_EQ(ch.TrySend(2), SendStatus::kFull);
  // A timed send reports the same status as TrySend when no slot opens in time; the value is not
  // stored.
  EXPECT_EQ(ch.SendFor(2, 10ms), SendStatus::kFull);
  EXPECT_EQ(ch.TryRecv(), 1);
  EXPECT_EQ(ch.RecvFor(10ms), std::nullopt);
  EXPECT_FALSE(ch.Closed());
}

TEST(Chan, CloseWakesEveryBlockedSenderAndReceiver) {
  // One channel has nothing to receive and the other no free slot, so receivers and senders both
  // have to block.
  Chan<int> empty(1), full(1);
  ASSERT_TRUE(full.Send(0));
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) {
    ts.emplace_back([&] {
      EXPECT_EQ(empty.Recv(), std::nullopt);
      ++woke;
    });
    ts.emplace_back([&] {
      EXPECT_FALSE(full.Send(1));
      ++woke;
    });
  }
  // Without this pause the threads could find the channels already closed, and the wake-up would
  // go untested.
  std::this_thread::sleep_for(20ms);
  empty.Close();
  full.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 6);
}

TEST(Chan, ContextEndsBlockedOperations) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(0));
  auto [ctx, cancel] = WithCancel(Context());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // The single slot is taken, so this call blocks until the other thread cancels the context.
  EXPECT_EQ(ch.Send(1, ctx), SendStatus::kDone);
  t.join();
  EXPECT_EQ(ch.Recv(ctx), 0);  // a value beats an ended context
  EXPECT_EQ(ch.Recv(ctx), std::nullopt);
}

TEST(Chan, ManyProducersOneConsumerLoseNothing) {
  // Eight slots for 8000 values make the producers block and wake repeatedly.
  Chan<int> ch(8);
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.Send(1));
    });
  int sum = 0;
  std::thread consumer([&] {
    while (auto v = ch.Recv()) sum += *v;
  });
  for (auto& t : producers) t.join();
  // Closing must wait for the producers, or their sends would fail. It is also what ends the
  // consumer's loop.
  ch.Close();
  consumer.join();
  EXPECT_EQ(sum, 4 * kPerProducer);
}

TEST(Select, TakesTheReadyChannel) {
  Chan<int> a(1), b(1);
  ASSERT_TRUE(b.Send(7));
  std::string got;
  Select()
      .Recv<int>(a, [&](std::optional<int>) { got = "a"; })
      .Recv<int>(b, [&](std::optional<int> v) { got = "b" + std::to_string(*v); })
      .Wait();
  EXPECT_EQ(got, "b7");
}

TEST(Select, WakesOnLateValueClosedChannelContextOrTimeout) {
  Chan<std::string> ch(1);
  auto [ctx, cancel] = WithCancel(Context());

  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    ch.Send("late");
  });
  std::string got;
  // A nullopt means the channel was closed, so the handler can tell a late value from a close.
  Select().Recv<std::string>(ch, [&](std::optional<std::string> v) { got = v.value_or("closed"); })
      .Done(ctx, [&] { got = "done"; })
      .Wait();
  sender.join();
  EXPECT_EQ(got, "late");

  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    ch.Close();
  });
  Select().Recv<std::string>(ch, [&](std::optional<std::string> v) { got = v.value_or("closed"); }).Wait();
  closer.join();
  EXPECT_EQ(got, "closed");

  // The closed channel counts as ready at once, so the cancellation needs one that stays open and
  // empty.
  Chan<int> idle(1);
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  Select().Recv<int>(idle, [&](std::optional<int>) { got = "idle"; }).Done(ctx, [&] { got = "done"; }).Wait();
  canceller.join();
  EXPECT_EQ(got, "done");

  // Of the two timeouts the shorter one decides. The context is left out because it has already
  // ended and would win immediately.
  auto start = Now();
  Select().Recv<int>(idle, [&](std::optional<int>) { got = "idle"; })
      .After(30ms, [&] { got = "timeout"; })
      .After(1h, [&] { got = "late timeout"; })
      .Wait();
  EXPECT_EQ(got, "timeout");
  EXPECT_GE(Now() - start, 30ms);
}

TEST(Select, DefaultWhenNothingReady) {
  Chan<int> ch(1);
  bool def = false;
  Select().Recv<int>(ch, [](std::optional<int>) {}).Default([&] { def = true; }).Wait();
  EXPECT_TRUE(def);
}

TEST(WaitGroup, WaitsForAllAndTimesOut) {
  WaitGroup wg;
  wg.Add(3);
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) ts.emplace_back([&] { wg.Done(); });
  for (auto& t : ts) t.join();
  // Two of three are done, so the timed wait must fail; the third Done releases Wait.
  EXPECT_FALSE(wg.WaitFor(10ms));
  std::thread last([&] { wg.Done(); });
  wg.Wait();
  last.join();
  EXPECT_EQ(wg.Count(), 0);
}

}  // namespace
}  // namespace quorlex::base
