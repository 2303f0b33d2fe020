/*
 * Drives the dubbing queue with a recording backend and a hand-moved clock, so that sending,
 * speaking rates, log lines and duration estimates can be checked exactly without sound. Text put
 * in with Enqueue is cleaned, numbered and passed to the backend, at most two parts at a time. The
 * tests then play the sidecar's role: they report started, progress, done or error through
 * HandleEvent, which frees room for the next part. Part ids count up from 1 within a queue, and
 * the tests rely on this when they make up events. The last group runs Drain, partly on a second
 * thread, with real time limits.
 */
#include "internal/tts/queue.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/tts/text.h"

namespace quorlex::tts {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Spoken {
  int64_t id;
  std::string text;
  double rate;
};

// Records every call; Speak fails while failSpeak is set.
class RecordingBackend : public Backend {
 public:
  base::Result<void> Flush() override {
    std::lock_guard l(mu);
    ++flushes;
    return {};
  }
  base::Result<void> Mute(bool on) override {
    std::lock_guard l(mu);
    mutes.push_back(on);
    return {};
  }
  base::Result<void> Speak(int64_t id, const std::string& text, double rate) override {
    std::lock_guard l(mu);
    // Returns before recording, so spoken lists accepted parts alone.
    if (failSpeak) return base::Fail("配音程序已退出：exit status 1");
    spoken.push_back({id, text, rate});
    return {};
  }
  base::Result<void> Volume(double v) override {
    std::lock_guard l(mu);
    volumes.push_back(v);
    return {};
  }
  std::vector<Spoken> Spoken_() {
    // Hands out a copy taken under the lock, so a test can keep examining it while further parts
    // are sent.
    std::lock_guard l(mu);
    return spoken;
  }

  std::mutex mu;
  std::vector<Spoken> spoken;
  std::vector<bool> mutes;
  std::vector<double> volumes;
  int flushes = 0;
  bool failSpeak = false;
};

// A clock the test moves by hand.
struct FakeClock {
  std::atomic<int64_t> ms{1'000'000};
  base::TimePoint Now() const { return base::TimePoint(milliseconds(ms.load())); }
  void Advance(base::Duration d) { ms += std::chrono::duration_cast<milliseconds>(d).count(); }
};

// Bundles the clock, the log and a backend for one queue. The queue's callbacks point back into
// this object, so it must be declared before the queue and outlive it.
struct Fixture {
  FakeClock clock;
  std::mutex logMu;
  std::vector<std::string> logs;
  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();

  std::shared_ptr<Queue> Make(Options o = {}) {
    // Replaces the caller's clock and log, whatever the options held.
    o.now = [this] { return clock.Now(); };
    o.Log = [this](std::string_view line) {
      std::lock_guard l(logMu);
      logs.emplace_back(line);
    };
    return NewQueue(std::move(o));
  }
  std::vector<std::string> Logs() {
    std::lock_guard l(logMu);
    return logs;
  }
};

// A Han character weighs 300, so Han(10) stands for 3000 ms of speech at rate 1 while the
// correction is 1.0.
std::string Han(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "汉";
  return s;
}

TEST(TextFunctions, CleanText) {
  struct Case {
    std::string in, want;
  };
  // Text that has no letter or digit left becomes empty, which is how the queue knows to drop it.
  // Markup characters vanish without leaving a gap, so a_b turns into ab, while runs of folded
  // whitespace shrink to one space.
  const Case cases[] = {
      {"** — **  ", ""},
      {"Hello **world**", "Hello world"},
      {"  a\t\n\r\fb  ", "a b"},
      {"# Title > quote ~x~ `code` a_b – c", "Title quote x code ab c"},
      {"...!?", ""},
      {"٣", "٣"},             // a digit of another script counts
      {"中文。", "中文。"},
      {"a * b", "a b"},
      {"a\vb", "a\vb"},       // vertical tab is not folded
  };
  for (const auto& c : cases) EXPECT_EQ(CleanText(c.in), c.want) << c.in;
}

TEST(TextFunctions, SpellAcronymsAndWeight) {
  struct Case {
    std::string in, want;
  };
  // Runs of two to four ASCII capitals are spelled out when no ASCII letter, digit or underscore
  // touches them. ABCDE is too long and AB1 touches a digit, while the Chinese characters around
  // UN do not count as part of the word.
  const Case cases[] = {
      {"NASA's AI", "N A S A's A I"},
      {"ABCDE stays", "ABCDE stays"},
      {"AB1 and A1B", "AB1 and A1B"},
      {"I am OK.", "I am O K."},
      {"ÉTATS UN", "ÉT A T S U N"},  // the word boundary is ASCII: É is no letter
      {"_AB AB_ (UN)", "_AB AB_ (U N)"},
      {"联合国UN组织", "联合国U N组织"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpellAcronyms(c.in), c.want) << c.in;

  // Two Han characters at 300 and five letters at 65 give 600 + 325 = 925; the space adds nothing.
  EXPECT_EQ(Weight("汉字 Hello"), 925);
  EXPECT_EQ(Weight("ひカ한"), 900);
  EXPECT_EQ(Weight(" \t\n"), 0);
  EXPECT_EQ(Weight("a."), 130);
}

TEST(NewQueue, AppliesDefaults) {
  struct Case {
    double speed, maxSpeed;
    double wantSpeed, wantMax;
  };
  // Zero or negative speeds fall back to the defaults, and the maximum is raised to the speed if
  // it would lie below it: with speed 2.0 the default of 1.8 becomes 2.0.
  const Case cases[] = {{2.0, 0, 2.0, 2.0}, {0, 0, 1.3, 1.8}, {1.0, 1.5, 1.0, 1.5}, {-1, 3, 1.3, 3}};
  for (const auto& c : cases) {
    // A backlog of 12 s gives MaxSpeed, the part after it (65 ms of backlog) Speed.
    Fixture f;
    auto q = f.Make({.Speed = c.speed, .MaxSpeed = c.maxSpeed});
    q->Enqueue(1, "x");
    q->Enqueue(1, Han(40));
    // Both parts wait until a backend is attached, so the first is rated with the second already
    // behind it. Enqueuing with a backend in place would send the first with no backlog.
    q->SetBackend(f.backend);
    auto s = f.backend->Spoken_();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s[0].rate, c.wantMax) << c.speed << " " << c.maxSpeed;
    EXPECT_DOUBLE_EQ(s[1].rate, c.wantSpeed) << c.speed << " " << c.maxSpeed;
  }
}

TEST(Queue, RampsTheRateWithTheBacklog) {
  struct Case {
    int backlogHan;  // 300 ms each
    double want;
  };
  // Speed 1.3 up to 2 s, 1.8 from 10 s, linear between.
  const Case cases[] = {{3, 1.3}, {6, 1.3}, {20, 1.55}, {30, 1.7375}, {34, 1.8}, {40, 1.8}};
  for (const auto& c : cases) {
    Fixture f;
    auto q = f.Make({.Speed = 1.3, .MaxSpeed = 1.8});
    q->Enqueue(1, "x");
    q->Enqueue(2, Han(c.backlogHan));
    q->SetBackend(f.backend);
    auto s = f.backend->Spoken_();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0].rate, c.want, 1e-9) << c.backlogHan;
    // The second part sees only the first in flight (65 ms): the normal rate.
    EXPECT_DOUBLE_EQ(s[1].rate, 1.3);
  }
}

TEST(Queue, NumbersPartsPerRecordAndCleansText) {
  Fixture f;
  auto q = f.Make({.SpellAcronyms = true});
  q->SetBackend(f.backend);
  q->Enqueue(7, "** — ** ");  // dropped without using a number
  q->Enqueue(7, "Hello **world**");
  q->Enqueue(7, "NASA's AI");
  auto s = f.backend->Spoken_();
  ASSERT_EQ(s.size(), 2u);
  // The id counts parts across the whole queue and is what events refer to; the part number in the
  // log belongs to the record.
  EXPECT_EQ(s[0].id, 1);
  EXPECT_EQ(s[0].text, "Hello world");
  EXPECT_EQ(s[1].id, 2);
  EXPECT_EQ(s[1].text, "N A S A's A I");

  q->HandleEvent({.Kind = "started", .ID = 1});
  q->HandleEvent({.Kind = "done", .ID = 1});
  q->HandleEvent({.Kind = "started", .ID = 2});
  q->Enqueue(8, "eight");
  q->HandleEvent({.Kind = "done", .ID = 2});
  // Record 8 came in between, so record 7 starts again at part 1.
  q->Enqueue(7, "seven again");
  for (int64_t id : {3, 4}) {
    q->HandleEvent({.Kind = "started", .ID = id});
    q->HandleEvent({.Kind = "done", .ID = id});
  }
  std::vector<std::string> parts;
  for (const auto& l : f.Logs()) {
    // Log lines appear when a part starts. The timing fields behind the part number are cut off,
    // as this test is about numbering.
    if (l.starts_with("speak id=")) parts.push_back(l.substr(0, l.find(" queued=")));
  }
  EXPECT_THAT(parts, ElementsAre("speak id=7 part=1", "speak id=7 part=2", "speak id=8 part=1", "speak id=7 part=1"));
}

TEST(Queue, KeepsAtMostTwoInFlight) {
  Fixture f;
  auto q = f.Make();
  q->SetBackend(f.backend);
  q->Enqueue(1, "a");
  q->Enqueue(1, "b");
  q->Enqueue(1, "c");
  EXPECT_EQ(f.backend->Spoken_().size(), 2u);
  // Counts the two parts in flight as well as the one still waiting.
  EXPECT_EQ(q->Pending(), 3);
  // The second part starting means the first has finished.
  q->HandleEvent({.Kind = "started", .ID = 2});
  auto s = f.backend->Spoken_();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2].text, "c");
  EXPECT_EQ(q->Pending(), 2);
}

TEST(Queue, StartedLogLine) {
  Fixture f;
  auto q = f.Make({.Speed = 1.3});
  q->Enqueue(5, "hello");
  // This step becomes the queued time, from Enqueue to sending; the 350 ms added after the backend
  // is attached become the wait, from sending to the started event.
  f.clock.Advance(milliseconds(1500));
  q->SetBackend(f.backend);
  f.clock.Advance(milliseconds(350));
  q->Enqueue(5, Han(10));
  q->HandleEvent({.Kind = "started", .ID = 1});
  auto logs = f.Logs();
  ASSERT_EQ(logs.size(), 1u);
  // Backlog: the second part in flight (3000 ms) plus what is left of the
  // first, which has just started (325 ms): 3.3 s after rounding.
  EXPECT_EQ(logs[0], "speak id=5 part=1 queued=1.5s wait=350ms rate=1.30 backlog=3.3s");
}

TEST(Queue, BacklogCountsProgressAndElapsedTime) {
  Fixture f;
  auto q = f.Make({.Speed = 1.0});
  q->SetBackend(f.backend);
  q->Enqueue(1, Han(10));  // 3000 ms
  q->Enqueue(1, Han(10));  // 3000 ms
  q->Enqueue(1, Han(10));  // waiting: 3000 ms
  // Parts in flight and parts waiting both count in full until playback is reported.
  EXPECT_EQ(q->Backlog(), milliseconds(9000));
  q->HandleEvent({.Kind = "started", .ID = 1});
  f.clock.Advance(milliseconds(1000));
  EXPECT_EQ(q->Backlog(), milliseconds(8000));  // 1 s played at rate 1
  q->HandleEvent({.Kind = "progress", .ID = 1, .Chars = 3, .Total = 4});
  // Three of four characters are done, so a quarter of 3000 ms remains: 750, plus the two
  // untouched parts. This report replaces the estimate from elapsed time.
  EXPECT_EQ(q->Backlog(), milliseconds(750 + 6000));
  f.clock.Advance(milliseconds(5000));  // elapsed time no longer counts once progress came
  EXPECT_EQ(q->Backlog(), milliseconds(750 + 6000));
}

TEST(Queue, CorrectionFollowsDoneReports) {
  Fixture f;
  // Equal speeds pin the rate to 1.5 whatever the backlog, which keeps the arithmetic below fixed.
  auto q = f.Make({.Speed = 1.5, .MaxSpeed = 1.5});
  q->SetBackend(f.backend);
  std::string thirty(30, 'a');  // weight 1950
  q->Enqueue(1, thirty);
  q->HandleEvent({.Kind = "done", .ID = 1, .Ms = 2925});  // 2925 * 1.5 / 1950 = 2.25
  // The correction moves a third of the way from its old value to the measured one: 1.0 * 2 / 3 +
  // 2.25 / 3 is about 1.417.
  EXPECT_NEAR(q->Correction(), 2.0 / 3 + 2.25 / 3, 1e-9);

  for (int i = 0; i < 30; ++i) {
    q->Enqueue(2, thirty);
    // Each part is sent at once and finished before the next, so the ids run from 2 to 31. The
    // measured factor is about 77, and the correction is held at 2.5.
    q->HandleEvent({.Kind = "done", .ID = 2 + i, .Ms = 100000});
  }
  EXPECT_DOUBLE_EQ(q->Correction(), 2.5);
  for (int i = 0; i < 30; ++i) {
    q->Enqueue(3, thirty);
    // Ids go on from 32 to 61. A factor near 0.0008 would pull the correction towards zero, but it
    // is held at 0.4.
    q->HandleEvent({.Kind = "done", .ID = 32 + i, .Ms = 1});
  }
  EXPECT_DOUBLE_EQ(q->Correction(), 0.4);

  // A report of 0 ms leaves it alone.
  q->Enqueue(4, thirty);
  q->HandleEvent({.Kind = "done", .ID = 62, .Ms = 0});
  EXPECT_DOUBLE_EQ(q->Correction(), 0.4);
  // The report without a duration still completes its part.
  EXPECT_EQ(q->Pending(), 0);
}

TEST(Queue, EventsOutsideTheFlightChangeNothing) {
  Fixture f;
  auto q = f.Make();
  q->SetBackend(f.backend);
  q->Enqueue(1, "a");
  q->Enqueue(1, "b");
  q->Enqueue(1, "c");
  q->Flush();
  EXPECT_EQ(f.backend->flushes, 1);
  EXPECT_EQ(q->Pending(), 0);
  // Flush has forgotten these ids, so late reports for them must not skew the correction, write a
  // log line or release "c", which was dropped too.
  q->HandleEvent({.Kind = "done", .ID = 1, .Ms = 99999});
  q->HandleEvent({.Kind = "started", .ID = 2});
  EXPECT_DOUBLE_EQ(q->Correction(), 1.0);
  EXPECT_EQ(f.backend->Spoken_().size(), 2u);
  EXPECT_TRUE(f.Logs().empty());
}

TEST(Queue, FailuresLoseThePartAndAreLogged) {
  Fixture f;
  auto q = f.Make();
  q->SetBackend(f.backend);
  f.backend->failSpeak = true;
  q->Enqueue(3, "lost");
  f.backend->failSpeak = false;
  // A part the backend refuses is dropped rather than retried, so it cannot block those behind it.
  EXPECT_EQ(q->Pending(), 0);
  q->Enqueue(4, "kept");
  // The refused part has used up id 1, so "kept" is 2. An error event ends the part without
  // waiting for done. The log names the record, 3 or 4, instead of the part id.
  q->HandleEvent({.Kind = "error", .ID = 2, .Msg = "合成失败"});
  EXPECT_EQ(q->Pending(), 0);
  EXPECT_THAT(f.Logs(), ElementsAre("speak 3: 配音程序已退出：exit status 1", "speak 4 failed: 合成失败"));
}

TEST(Queue, ForwardsMuteVolumeAndKeepsMuteState) {
  Fixture f;
  auto q = f.Make();
  q->SetMuted(true);  // no backend yet: only remembered
  EXPECT_TRUE(q->Muted());
  q->SetBackend(f.backend);
  q->SetMuted(false);
  q->SetVolume(0);
  q->SetVolume(2.5);
  EXPECT_FALSE(q->Muted());
  // The mute set before a backend existed is kept as state but not replayed on attaching, so the
  // backend sees the later call alone.
  EXPECT_THAT(f.backend->mutes, ElementsAre(false));
  EXPECT_THAT(f.backend->volumes, ElementsAre(0.0, 2.5));
}

TEST(Queue, SetBackendForgetsPartsInFlight) {
  Fixture f;
  auto q = f.Make();
  q->SetBackend(f.backend);
  q->Enqueue(1, "a");
  q->Enqueue(1, "b");
  q->Enqueue(1, "c");
  q->SetBackend(nullptr);
  // "a" and "b" were already handed over and are lost with the old backend; "c" was waiting and
  // goes to the next one.
  EXPECT_EQ(q->Pending(), 1);
  auto second = std::make_shared<RecordingBackend>();
  q->SetBackend(second);
  ASSERT_EQ(second->Spoken_().size(), 1u);
  EXPECT_EQ(second->Spoken_()[0].text, "c");
}

TEST(Queue, SetSpeedsAppliesToLaterParts) {
  Fixture f;
  auto q = f.Make({.Speed = 1.3, .MaxSpeed = 1.8});
  q->SetBackend(f.backend);
  q->Enqueue(1, "a");
  q->SetSpeeds(2.0, 1.5);
  q->Enqueue(1, "b");
  auto s = f.backend->Spoken_();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s[0].rate, 1.3);
  // The speed applies even though the given maximum is lower, because the maximum is not allowed
  // to fall below it. The first part keeps the rate it was sent with.
  EXPECT_DOUBLE_EQ(s[1].rate, 2.0);
}

TEST(QueueDrain, ReturnsAtOnceWhenNothingWasQueued) {
  Fixture f;
  // The long bound makes a wrongly waiting Drain exceed the 5 s checked below.
  auto q = f.Make({.drainTimeout = seconds(30)});
  auto t0 = base::Now();
  q->Drain();
  EXPECT_LT(base::Now() - t0, seconds(5));
}

TEST(QueueDrain, WaitsForTheLastDoneAndSpeedsUp) {
  Fixture f;
  auto q = f.Make({.Speed = 1.3, .MaxSpeed = 1.8, .drainTimeout = seconds(30)});
  q->SetBackend(f.backend);
  // Two parts go out at the normal rate and two stay behind to be sent once draining has begun.
  for (int i = 0; i < 4; ++i) q->Enqueue(1, "part");
  std::atomic<bool> drained{false};
  std::thread t([&] {
    q->Drain();
    drained = true;
  });
  std::this_thread::sleep_for(milliseconds(200));  // Drain has begun
  for (int id = 1; id <= 4; ++id) {
    EXPECT_FALSE(drained);
    // Completing a part makes room for the next. The remaining backlog is well under 2 s, so the
    // higher rate below comes from draining, not from the ramp.
    q->HandleEvent({.Kind = "done", .ID = id, .Ms = 10});
  }
  t.join();
  auto s = f.backend->Spoken_();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_DOUBLE_EQ(s[0].rate, 1.3);
  EXPECT_DOUBLE_EQ(s[2].rate, 1.8);  // sent while draining
  EXPECT_DOUBLE_EQ(s[3].rate, 1.8);
  // Draining lets the speech finish instead of cutting it off.
  EXPECT_EQ(f.backend->flushes, 0);
}

TEST(QueueDrain, GivesUpAfterItsBoundWithoutBackend) {
  Fixture f;
  auto q = f.Make({.drainTimeout = milliseconds(300)});
  q->Enqueue(1, "never sent");
  auto t0 = base::Now();
  q->Drain();
  // The fake clock stands still here, so the bound has to run on real time. With no backend so
  // far, Drain waits for one to appear, then gives up and discards the part.
  EXPECT_GE(base::Now() - t0, milliseconds(300));
  EXPECT_EQ(q->Pending(), 0);
}

TEST(QueueDrain, ReturnsAtOnceWhenTheBackendHasGone) {
  {
    Fixture f;
    auto q = f.Make({.drainTimeout = seconds(60)});
    q->SetBackend(f.backend);
    q->Enqueue(1, "a");
    // Having lost a backend differs from not having had one yet: Drain does not wait for a
    // replacement and discards what is left.
    q->SetBackend(nullptr);  // the sidecar ended
    q->Enqueue(1, "b");
    auto t0 = base::Now();
    q->Drain();
    EXPECT_LT(base::Now() - t0, seconds(5));
    EXPECT_EQ(q->Pending(), 0);
  }
  {
    // The sidecar ends while the queue drains.
    Fixture f;
    auto q = f.Make({.drainTimeout = seconds(60)});
    q->SetBackend(f.backend);
    q->Enqueue(1, "a");
    auto t0 = base::Now();
    std::thread t([&] { q->Drain(); });
    // Gives Drain time to start waiting, so that detaching the backend has to wake it.
    std::this_thread::sleep_for(milliseconds(50));
    q->SetBackend(nullptr);
    t.join();
    EXPECT_LT(base::Now() - t0, seconds(5));
  }
}

}  // namespace
}  // namespace quorlex::tts
