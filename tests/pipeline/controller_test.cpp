/*
 * Drives a Controller with scripted engines, a fake capture and fake translators, and checks the
 * events it emits, which log_ keeps as short strings such as "state:paused" or "added:1". Tests
 * act through ctl_ and through the fakes, for instance by letting the engine report a sentence or
 * fail. The work runs on other threads, so they wait with Eventually or WaitFor for what must
 * happen, and sleep briefly before checking that nothing else did. A mark taken from the log size
 * limits a trace to the events after that point.
 */
#include <gtest/gtest.h>

#include "tests/pipeline/fixture.h"

namespace quorlex::pipeline::testing {
namespace {

using Trace = std::vector<std::string>;

TEST_F(ControllerTest, StartReportsStartingThenListeningAndRefusesASecondStart) {
  auto translator = std::make_shared<CapableTranslator>(2);
  Make(translator);
  StartListening();
  EXPECT_EQ(log_->Trace(), (Trace{"state:starting", "state:listening"}));
  EXPECT_EQ(ctl_->State(), "listening");
  auto again = ctl_->Start(base::Context(), "mic");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "已经在录音");
  EXPECT_TRUE(Eventually([&] { return translator->Warms() == 1; }));
  // Same trace as before: neither the refused start nor warming the translator added an event.
  EXPECT_EQ(log_->Trace(), (Trace{"state:starting", "state:listening"}));
  // The refused Start asked for "mic", which must not reach the capture.
  EXPECT_TRUE(Eventually([&] { return capture_->Sources() == std::vector<config::Source>{"system"}; }));
}

// Without a recording, Stop doesn't even report "state:stopped", and an engine switch is an error.
TEST_F(ControllerTest, StopWithoutStartReportsNothing) {
  Make(std::make_shared<FakeTranslator>());
  ctl_->Stop();
  EXPECT_EQ(log_->Size(), 0u);
  auto sw = ctl_->SwitchEngine(std::make_shared<ScriptedEngine>());
  ASSERT_FALSE(sw);
  EXPECT_EQ(sw.error().message(), "没有在录音");
}

TEST_F(ControllerTest, PauseAndResumeTransitions) {
  Make(std::make_shared<FakeTranslator>());
  ctl_->Pause();  // before start: nothing
  StartListening();
  size_t mark = log_->Size();
  ctl_->Pause();
  EXPECT_TRUE(Eventually([&] { return capture_->Running() == 0; }));
  ctl_->Pause();  // already paused: nothing more
  // Called after the resume to "mic", so it must fail. The source list below has no second
  // "system", which shows that the refused call started no capture.
  auto notPaused = [&] {
    auto r = ctl_->Resume("system");
    return r ? std::string() : r.error().message();
  };
  ASSERT_TRUE(ctl_->Resume("mic"));
  // The second Pause left no trace. The level goes to zero after the paused state is reported, so
  // a meter doesn't stay at its last value.
  EXPECT_EQ(log_->Trace(false, mark), (Trace{"state:paused", "level:0", "state:listening"}));
  EXPECT_EQ(notPaused(), "当前不在暂停状态");
  EXPECT_TRUE(Eventually([&] { return capture_->Running() == 1; }));
  EXPECT_EQ(capture_->Sources(), (std::vector<config::Source>{"system", "mic"}));
  EXPECT_EQ(engine_->Starts(), 1);  // the engine kept running through the pause
}

TEST_F(ControllerTest, ResumeRestartsAnEngineThatEndedWhilePaused) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  ctl_->Pause();
  engine_->End(base::Fail("model crashed"));
  ASSERT_TRUE(Eventually([&] { return !engine_->Running(); }));
  // A stopped fake only proves that the engine returned. This line in the log proves that the
  // controller has noticed, so the Resume below can't run ahead of it.
  ASSERT_TRUE(Eventually([&] {
    auto l = Lines();
    return !l.empty() && l.back() == "engine ended while paused: model crashed";
  }));
  EXPECT_EQ(ctl_->State(), "paused");
  ASSERT_TRUE(ctl_->Resume("system"));
  EXPECT_TRUE(Eventually([&] { return engine_->Starts() == 2 && engine_->Running(); }));
  // The failure went to the log lines only: the state stayed "paused", and the resume goes
  // straight on from there.
  EXPECT_FALSE(log_->Has("state:error:model crashed"));
}

TEST_F(ControllerTest, CaptureFailureReportsErrorThenStateAndEngineGoesOn) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  size_t mark = log_->Size();
  capture_->FailSoon();
  ASSERT_TRUE(log_->WaitFor("state:error:audio device gone"));
  EXPECT_EQ(log_->Trace(false, mark), (Trace{"error:audio device gone", "state:error:audio device gone"}));
  EXPECT_TRUE(Eventually([&] { return engine_->Running(); }));
  // A sentence that still comes through proves that the engine's results are handled in the
  // "error" state as well.
  engine_->Final("Still heard after the failure.");
  EXPECT_TRUE(log_->WaitFor("added:1"));

  // Leaving "error" through an engine switch restarts the ended capture.
  auto next = std::make_shared<ScriptedEngine>();
  ASSERT_TRUE(ctl_->SwitchEngine(next));
  EXPECT_TRUE(log_->WaitFor("state:listening"));
  EXPECT_TRUE(Eventually([&] { return capture_->Running() == 1 && next->Running(); }));
  // One capture from the start and one from the switch; the failed one was not restarted before
  // that.
  EXPECT_EQ(capture_->Sources().size(), 2u);
}

TEST_F(ControllerTest, EngineFailureLeavesCaptureRunning) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  engine_->End(base::Fail("server exited"));
  ASSERT_TRUE(log_->WaitFor("state:error:server exited"));
  EXPECT_TRUE(Eventually([&] { return capture_->Running() == 1; }));
  // Resume from "error" starts the engine again but no second capture.
  ASSERT_TRUE(ctl_->Resume("system"));
  EXPECT_TRUE(Eventually([&] { return engine_->Starts() == 2; }));
  // Leaves time for a wrongly started second capture to show up in the peak.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(capture_->Peak(), 1);
}

TEST_F(ControllerTest, EngineEndingWithoutErrorOrByCancelIsQuiet) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  // An empty error means a normal end: no error is reported and the state stays "listening",
  // although no engine runs any more.
  engine_->End({});
  ASSERT_TRUE(Eventually([&] { return !engine_->Running(); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ctl_->State(), "listening");
  EXPECT_EQ(log_->Trace(), (Trace{"state:starting", "state:listening"}));
}

TEST_F(ControllerTest, SwitchEngineWhilePausedKeepsThePause) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  ctl_->Pause();
  ASSERT_TRUE(Eventually([&] { return capture_->Running() == 0; }));
  auto next = std::make_shared<ScriptedEngine>();
  ASSERT_TRUE(ctl_->SwitchEngine(next));
  // The new engine takes over during the pause instead of waiting for the resume; only the capture
  // stays off.
  EXPECT_TRUE(Eventually([&] { return next->Running() && !engine_->Running(); }));
  EXPECT_EQ(ctl_->State(), "paused");
  EXPECT_EQ(capture_->Running(), 0);
  EXPECT_EQ(capture_->Sources().size(), 1u);
}

TEST_F(ControllerTest, RacingSourceSwitchesEndWithOneCaptureOnTheLaterSource) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  // The old capture lets go slowly, so the second switch comes while the
  // first one is still waiting for it.
  capture_->SetStopDelay(100ms);
  std::thread first([&] { ctl_->SwitchSource("mic"); });
  // Makes the order certain: the first switch has cancelled the old capture and is inside its 100
  // ms stop delay before the second begins. Without this wait either thread could come first.
  ASSERT_TRUE(Eventually([&] { return capture_->Cancelled() == 1; }));
  std::thread second([&] { ctl_->SwitchSource("both"); });
  first.join();
  second.join();
  ASSERT_TRUE(Eventually([&] { return capture_->Running() == 1; }));
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(capture_->Running(), 1);
  EXPECT_EQ(capture_->Sources().back(), "both");
  // Counts the starts on "both", which must be exactly one. Whether "mic" ran for a moment in
  // between is left open.
  int onBoth = 0;
  for (auto& s : capture_->Sources()) onBoth += s == "both";
  EXPECT_EQ(onBoth, 1);

  // While paused a switch only stores the source.
  ctl_->Pause();
  ASSERT_TRUE(Eventually([&] { return capture_->Running() == 0; }));
  size_t starts = capture_->Sources().size();
  ctl_->SwitchSource("mic");
  EXPECT_EQ(capture_->Sources().size(), starts);
}

TEST_F(ControllerTest, LevelEventsAreSpacedButTheZerosAreNot) {
  Make(std::make_shared<FakeTranslator>());
  auto start = base::Now();
  StartListening();
  std::this_thread::sleep_for(300ms);
  ctl_->Pause();
  auto elapsed = base::Now() - start;
  auto events = log_->All();
  auto times = log_->Times();
  int levels = 0;
  std::optional<base::TimePoint> last;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].Kind != EventLevel || events[i].Level == 0) continue;
    ++levels;
    // Reported no closer than 50 ms (the report follows the check, so allow a little).
    if (last) EXPECT_GE(times[i] - *last, 45ms);
    last = times[i];
  }
  EXPECT_GE(levels, 1);
  // At most one level per 50 ms plus the first: 310 ms allow 6 + 1 = 7. The clock starts before
  // the recording does, so the limit can only be too generous.
  EXPECT_LE(levels, elapsed / 50ms + 1);
  // The zero from Pause must get through even when a level was reported less than 50 ms earlier.
  EXPECT_EQ(log_->Trace().back(), "level:0");
}

TEST_F(ControllerTest, ConcurrencyDefaultsToFourAndFollowsASwappedTranslator) {
  auto plain = std::make_shared<FakeTranslator>();
  Make(plain);
  StartListening();
  // Held before the engine reports them, so no translation can finish early and hide the limit: of
  // six sentences four run and two wait.
  for (int i = 1; i <= 6; ++i) plain->Hold("Sentence number " + std::to_string(i) + " here.");
  for (int i = 1; i <= 6; ++i) engine_->Final("Sentence number " + std::to_string(i) + " here.");
  ASSERT_TRUE(Eventually([&] { return plain->Running() == 4; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(plain->Peak(), 4);
  for (int i = 1; i <= 6; ++i) plain->Release("Sentence number " + std::to_string(i) + " here.");
  ASSERT_TRUE(log_->WaitFor("updated:6:done:T(Sentence number 6 here.)"));

  auto two = std::make_shared<CapableTranslator>(2);
  ctl_->ConfigureTranslation(two, false);
  for (int i = 7; i <= 10; ++i) two->Hold("Sentence number " + std::to_string(i) + " here.");
  for (int i = 7; i <= 10; ++i) engine_->Final("Sentence number " + std::to_string(i) + " here.");
  // The new limit applies without a restart: four sentences are held, but only two run at once.
  // Their numbers go on from 7, as the recording is the same.
  ASSERT_TRUE(Eventually([&] { return two->Running() == 2; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(two->Peak(), 2);
  for (int i = 7; i <= 10; ++i) two->Release("Sentence number " + std::to_string(i) + " here.");
  EXPECT_TRUE(log_->WaitFor("updated:10:done:T(Sentence number 10 here.)"));
}

TEST_F(ControllerTest, SwappedTranslatorIsClosedOnlyAfterItsTranslations) {
  auto old = std::make_shared<CapableTranslator>(4);
  Make(old);
  StartListening();
  old->Hold("Slow sentence one.");
  engine_->Final("Slow sentence one.");
  ASSERT_TRUE(Eventually([&] { return old->Running() == 1; }));

  ctl_->ConfigureTranslation(old, false);  // the same value again: not closed
  auto fresh = std::make_shared<CapableTranslator>(4);
  ctl_->ConfigureTranslation(fresh, false);
  // Gives a premature close time to show while the old translator is still busy with sentence one.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(old->Closes(), 0);
  old->Release("Slow sentence one.");
  ASSERT_TRUE(Eventually([&] { return old->Closes() == 1; }));
  EXPECT_FALSE(old->ClosedWhileRunning());
  EXPECT_TRUE(log_->WaitFor("updated:1:done:T(Slow sentence one.)"));

  engine_->Final("Fast sentence two.");
  EXPECT_TRUE(log_->WaitFor("updated:2:done:T(Fast sentence two.)"));
  // One call only: sentence one stayed with the translator it began on and was not repeated after
  // the swap.
  EXPECT_EQ(fresh->Calls().size(), 1u);
  ctl_->Stop();
  // Stop has closed the current translator by the time it returns, so no waiting is needed here.
  EXPECT_EQ(fresh->Closes(), 1);
}

TEST_F(ControllerTest, StopWaitsForTranslationAndDrainBeforeReportingStopped) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  auto speaker = std::make_shared<RecordingSpeaker>();
  speaker->SetDrainDelay(50ms);
  ctl_->ConfigureSpeaker(speaker);
  StartListening();
  translator->Hold("A slow one to finish.");
  // The text after the full stop has no end mark, so it stays pending and only sentence 1 is added
  // for now.
  engine_->Final("A slow one to finish. And pending words");
  ASSERT_TRUE(log_->WaitFor("added:1"));
  // Stop blocks until the held translation is done, so the release has to come from another
  // thread; placed after Stop on this one it would never be reached.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    translator->Release("A slow one to finish.");
  });
  ctl_->Stop();
  releaser.join();
  auto trace = log_->Trace();
  ASSERT_GE(trace.size(), 2u);
  // Being next to last puts "state:stopped" behind all sentence updates, with only the level reset
  // after it.
  EXPECT_EQ(trace[trace.size() - 2], "state:stopped");
  EXPECT_EQ(trace.back(), "level:0");
  EXPECT_EQ(speaker->Drains(), 1);
  // The pending words became a last sentence, translated and committed first.
  EXPECT_TRUE(log_->Has("updated:2:done:T(And pending words)"));
  std::string file = Transcript();
  EXPECT_NE(file.find("**Original:** A slow one to finish.\n\n**Translation:** T(A slow one to finish.)"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("**Original:** And pending words\n\n**Translation:** T(And pending words)"), std::string::npos);
  // Both sentences were handed to the speaker, the one completed by Stop included.
  EXPECT_EQ(speaker->Items().size(), 2u);
  ctl_->Stop();  // a second stop changes nothing
  EXPECT_EQ(log_->Trace(), trace);
}

TEST_F(ControllerTest, NoSentenceStartsBehindTheShutdown) {
  timings_.EngineStopWait = 50ms;
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  StartListening();
  // Keeps the engine alive past the 50 ms wait, so Stop returns while it can still report.
  engine_->IgnoreCancel();
  ctl_->Stop();
  // The engine outlived its wait and still reports a sentence.
  engine_->Final("Too late for this recording.");
  engine_->End({});
  ASSERT_TRUE(Eventually([&] { return !engine_->Running(); }));
  std::this_thread::sleep_for(30ms);
  // The late sentence is neither added nor sent for translation.
  EXPECT_FALSE(log_->Has("added:1"));
  EXPECT_TRUE(translator->Calls().empty());
}

// The shutdown task may stop a recording while its start task is still inside
// Start; what Start does afterwards must not bring the recording back.
TEST_F(ControllerTest, StopDuringStartIsNotUndoneByTheStart) {
  Make(std::make_shared<FakeTranslator>());
  // Declared before emit, which captures it by reference. It is filled in by New below, before
  // Start sends the first event.
  std::shared_ptr<Controller> c;
  auto emit = [this, &c](const Event& e) {
    log_->Add(e);
    // Stop runs to its end on another thread while Start is still inside this callback. If Start
    // held a lock that Stop needs while emitting, the join would hang, so the test also guards
    // against that.
    if (e.Kind == EventState && e.State == StateStarting) std::thread([&c] { c->Stop(); }).join();
  };
  c = New(sess_, engine_, capture_, std::make_shared<FakeTranslator>(), false, emit, timings_);
  // Start still returns success, though the recording is already over; "listening" must not appear
  // in the trace.
  ASSERT_TRUE(c->Start(base::Context(), "system"));
  EXPECT_EQ(c->State(), "stopped");
  EXPECT_EQ(log_->Trace(), (Trace{"state:starting", "state:stopped", "level:0"}));
  // Leaves time for a capture or engine started late by Start to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(capture_->Running(), 0);
  EXPECT_FALSE(engine_->Running());
}

}  // namespace
}  // namespace quorlex::pipeline::testing
