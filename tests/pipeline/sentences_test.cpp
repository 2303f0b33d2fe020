/*
 * Feeds scripted engine text to a controller and checks what becomes of the sentences: their
 * records, translations, places in the transcript and speech. Translations run in parallel and may
 * finish in any order; a finished one is shown provisionally, while transcript and speech follow
 * sentence order. Tests use Hold and Release to choose which result comes first, then compare log
 * entries, speaker items and the file. Since that work runs on other threads, they wait for a
 * visible effect before checking.
 */
#include <gtest/gtest.h>

#include "tests/pipeline/fixture.h"

namespace quorlex::pipeline::testing {
namespace {

using Trace = std::vector<std::string>;
using Items = std::vector<std::pair<int64_t, std::string>>;

// Keeps trace order and repeats, so the result shows how often an entry came as well as its text.
// rfind with position 0 can match just at the start, which makes it a prefix test.
std::vector<std::string> matching(const Trace& trace, const std::string& prefix) {
  Trace out;
  for (auto& t : trace)
    if (t.rfind(prefix, 0) == 0) out.push_back(t);
  return out;
}

// Offsets are in bytes and point just past the mark. Letters and digits count one unit, Han
// characters two, spaces and punctuation none. In "Hello there, my dear friend, how" the first
// comma has 5 + 5 = 10 units before it, too few, and the second has 22, so the cut is at byte 28.
// A Han character here takes 3 bytes, so seven of them and a full-width comma give 7 * 3 + 3 = 24.
TEST(ClauseEnd, CutsAfterTwelveUnits) {
  struct Case {
    const char* text;
    size_t want;
  };
  const Case cases[] = {
      {"Hello there, my dear friend, how", 28},  // second comma; the first follows 10 units
      {"Hi, you", 0},                            // too few units before the comma
      {"Twelve letters, ", 15},
      {"Twelve letters,", 0},                    // the mark ends the text
      {"Twelve letters,x", 0},                   // not followed by a space
      {"Twelve letters; then. more", 21},        // the last cut point wins
      {"今天我们讲一下，量子力学", 24},             // seven Han characters = 14 units
      {"今天讲，力学", 0},                         // three = 6 units
      {"今天我们讲一，下", 21},                  // six = 12 units: enough
      {"今天我们讲一下。", 24},                   // a full-width mark may end the text
      {"1234567890ab! Next", 13},                // digits count
      {"--- ... ,,, !!!", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clauseEnd(c.text), c.want);
  }
}

// Three held translations are let go in the order 3, 1, 2, to separate showing a result from
// committing it.
TEST_F(ControllerTest, ResultsArrivingOutOfOrderAreCommittedInSentenceOrder) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  auto speaker = std::make_shared<RecordingSpeaker>();
  ctl_->ConfigureSpeaker(speaker);
  StartListening();
  for (auto s : {"Alpha is first.", "Bravo is second.", "Charlie is third."}) translator->Hold(s);
  engine_->Final("Alpha is first. Bravo is second. Charlie is third.");
  ASSERT_TRUE(Eventually([&] { return translator->Running() == 3; }));

  translator->Release("Charlie is third.");
  ASSERT_TRUE(log_->WaitFor("updated:3:done:T(Charlie is third.)"));  // provisional, shown at once
  // Sentence 3 is finished but not first in line, so it must be neither spoken nor written yet.
  EXPECT_TRUE(speaker->Items().empty());
  EXPECT_EQ(Transcript().find("Charlie"), std::string::npos);

  translator->Release("Alpha is first.");
  ASSERT_TRUE(log_->WaitFor("updated:1:done:T(Alpha is first.)"));
  EXPECT_EQ(speaker->Items(), (Items{{1, "T(Alpha is first.)"}}));

  translator->Release("Bravo is second.");
  // Committing 2 frees 3 as well. The wait is on the speaker because the log already holds an
  // update for 3 from its provisional result.
  ASSERT_TRUE(Eventually([&] { return speaker->Items().size() == 3; }));
  EXPECT_EQ(speaker->Items(),
            (Items{{1, "T(Alpha is first.)"}, {2, "T(Bravo is second.)"}, {3, "T(Charlie is third.)"}}));
  std::string file = Transcript();
  size_t a = file.find("Alpha"), b = file.find("Bravo"), c = file.find("Charlie");
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Record 3: provisional update, then the committed one.
  EXPECT_EQ(matching(log_->Trace(), "updated:3"), (Trace{"updated:3:done:T(Charlie is third.)",
                                                         "updated:3:done:T(Charlie is third.)"}));
  // All three were added before any result, so each saw the ones before it untranslated.
  // (Translation tasks run in parallel, so look calls up by text.)
  EXPECT_TRUE(translator->CallFor("Alpha is first.").context.empty());
  EXPECT_EQ(translator->CallFor("Charlie is third.").context,
            (std::vector<translate::Turn>{{"Alpha is first.", ""}, {"Bravo is second.", ""}}));
}

// The engine gets one sentence at a time and the test waits for its effect, so calls[i] belongs to
// sentences[i] and the translations known at each call are fixed. Sentence 2 fails and 3 is held,
// which gives both kinds of missing translation.
TEST_F(ControllerTest, ContextIsTheThreeSentencesBeforeWithTheTranslationsKnown) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  StartListening();
  translator->SetPlan("Bravo fails here.", FakeTranslator::Plan{{}, std::nullopt, "quota exceeded"});
  translator->Hold("Charlie still runs.");
  const char* sentences[] = {"Alpha arrives here.", "Bravo fails here.", "Charlie still runs.", "Delta comes next.",
                             "Echo comes last."};
  engine_->Final(sentences[0]);
  ASSERT_TRUE(log_->WaitFor("updated:1:done:T(Alpha arrives here.)"));
  engine_->Final(sentences[1]);
  ASSERT_TRUE(log_->WaitFor("updated:2:failed:quota exceeded"));
  engine_->Final(sentences[2]);
  // Sentence 3 is held and gives no update, so its recorded call is the sign to go on.
  ASSERT_TRUE(Eventually([&] { return translator->Calls().size() == 3; }));
  engine_->Final(sentences[3]);
  // Result 4 is provisional while 3 is open, yet the context of sentence 5 below already includes
  // it.
  ASSERT_TRUE(log_->WaitFor("updated:4:done:T(Delta comes next.)"));
  engine_->Final(sentences[4]);
  ASSERT_TRUE(log_->WaitFor("updated:5:done:T(Echo comes last.)"));
  translator->Release("Charlie still runs.");

  auto calls = translator->Calls();
  ASSERT_EQ(calls.size(), 5u);
  using Turns = std::vector<translate::Turn>;
  EXPECT_EQ(calls[0].context, Turns{});
  EXPECT_EQ(calls[1].context, (Turns{{"Alpha arrives here.", "T(Alpha arrives here.)"}}));
  EXPECT_EQ(calls[3].context, (Turns{{"Alpha arrives here.", "T(Alpha arrives here.)"},
                                     {"Bravo fails here.", ""},
                                     {"Charlie still runs.", ""}}));
  // The window has moved on by one: sentence 5 sees 2 to 4 and no longer 1.
  EXPECT_EQ(calls[4].context,
            (Turns{{"Bravo fails here.", ""}, {"Charlie still runs.", ""}, {"Delta comes next.", "T(Delta comes next.)"}}));
  ASSERT_TRUE(log_->WaitFor("updated:3:done:T(Charlie still runs.)"));
  EXPECT_NE(Transcript().find("**Translation:** (Translation failed: quota exceeded)"), std::string::npos);
}

TEST_F(ControllerTest, LiveLineJoinsPendingTextAndPartials) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  engine_->Final("   ");  // white space only: nothing at all
  engine_->Final("So today we");
  ASSERT_TRUE(log_->WaitFor("partial:So today we"));
  // Outer spaces are trimmed and one space joins the partial to the pending text.
  engine_->Partial("  talk about ");
  ASSERT_TRUE(log_->WaitFor("partial:So today we talk about"));
  engine_->Partial("");
  // An empty partial leaves the pending text alone on the line. The prefix also matches the joined
  // line, so three entries mean pending, joined, pending again.
  ASSERT_TRUE(Eventually([&] { return matching(log_->Trace(), "partial:So today we").size() == 3; }));
  engine_->Emit(stt::Event{stt::KindStatus, " 本地模型已就绪 "});
  EXPECT_TRUE(log_->WaitFor("detail: 本地模型已就绪 "));
  engine_->Emit(stt::Event{stt::KindError, "", {}, {}, base::Error("识别出错：timeout")});
  EXPECT_TRUE(log_->WaitFor("error:识别出错：timeout"));
  EXPECT_EQ(ctl_->State(), "listening");
}

TEST_F(ControllerTest, EngineErrorWhilePausedIsOnlyLogged) {
  Make(std::make_shared<FakeTranslator>());
  StartListening();
  ctl_->Pause();
  engine_->Emit(stt::Event{stt::KindError, "", {}, {}, base::Error("识别出错：boom")});
  // The log line is awaited first: once it is there the error has been handled, which gives the
  // check for an absent event its meaning.
  ASSERT_TRUE(Eventually([&] {
    auto l = Lines();
    return !l.empty() && l.back() == "engine error while paused: 识别出错：boom";
  }));
  EXPECT_FALSE(log_->Has("error:识别出错：boom"));
}

TEST_F(ControllerTest, IdleTextBecomesASentenceAfterOneSecond) {
  Make(std::make_shared<FakeTranslator>());  // real idle timings
  StartListening();
  engine_->Final("Text that never ends");
  auto sent = base::Now();
  ASSERT_TRUE(log_->WaitFor("added:1", 3s));
  auto waited = base::Now() - sent;
  EXPECT_GE(waited, 1s);
  EXPECT_LE(waited, 1400ms);  // 1 s idle plus at most one 150 ms check, with slack for a busy machine
  ASSERT_TRUE(log_->WaitFor("updated:1:done:T(Text that never ends)"));
  // Waited for on its own, since the update event does not show that the latency line has been
  // written. The space after id=1 keeps ids such as 10 out.
  ASSERT_TRUE(Eventually([&] {
    for (auto& l : Lines())
      if (l.rfind("latency id=1 ", 0) == 0) return true;
    return false;
  }));
  for (auto& l : Lines()) {
    if (l.rfind("latency id=1 ", 0) != 0) continue;
    EXPECT_EQ(l.find(" stt="), std::string::npos) << l;  // no heard time for a flushed sentence
    EXPECT_NE(l.find(" translate="), std::string::npos) << l;
    EXPECT_EQ(l.find(" failed"), std::string::npos) << l;
  }
}

TEST_F(ControllerTest, LatencyLineForAnEngineSentence) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  StartListening();
  translator->SetPlan("Heard some time ago.", FakeTranslator::Plan{{"T(Heard"}, std::nullopt, "timeout"});
  stt::Event e{stt::KindFinal, "Heard some time ago."};
  e.Heard = base::WallNow() - std::chrono::milliseconds(850);
  engine_->Emit(e);
  ASSERT_TRUE(log_->WaitFor("updated:1:failed:timeout"));
  ASSERT_TRUE(Eventually([&] {
    for (auto& l : Lines())
      if (l.rfind("latency id=1 stt=", 0) == 0) return true;
    return false;
  }));
  for (auto& l : Lines()) {
    if (l.rfind("latency id=1", 0) != 0) continue;
    // Matching the digits 85 accepts 850 to 859 ms, so the sentence may take up to 9 ms to be
    // picked up.
    EXPECT_NE(l.find(" stt=85"), std::string::npos) << l;
    EXPECT_NE(l.find("ms ttft="), std::string::npos) << l;
    EXPECT_TRUE(l.ends_with(" failed")) << l;
  }
}

TEST_F(ControllerTest, EarlySpeechSpeaksTheHeadUpToItsLastClauseEnd) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  auto speaker = std::make_shared<RecordingSpeaker>();
  ctl_->ConfigureSpeaker(speaker);
  ctl_->SetEarlySpeech(true);
  StartListening();
  // "Hello" has no mark, and the second piece ends in its comma, where an ASCII mark does not
  // count yet, so neither gives a cut. The third has a space after that comma and gives the cut at
  // byte 28. The hold keeps the final text back, so speech can come from the pieces alone.
  translator->SetPlan("First sentence here.",
                      FakeTranslator::Plan{{"Hello", "Hello there, my dear friend,", "Hello there, my dear friend, how are"},
                                           "Hello there, my dear friend, how are you?", std::nullopt, true});
  // The first piece has a cut after the comma and the second a later one after 。, but this
  // sentence is not the head, so it stays silent until sentence 1 commits. The later cut is then
  // the one expected.
  translator->SetPlan("Second sentence here.",
                      FakeTranslator::Plan{{"今天我们讲一下，量子", "今天我们讲一下，量子力学的基础。然后"},
                                           "今天我们讲一下，量子力学的基础。然后休息。", std::nullopt, true});
  engine_->Final("First sentence here. Second sentence here.");
  ASSERT_TRUE(Eventually([&] { return translator->Running() == 2; }));
  // Only the head speaks early, up to and including its last clause end.
  ASSERT_TRUE(Eventually([&] { return speaker->Items().size() == 1; }));
  EXPECT_EQ(speaker->Items(), (Items{{1, "Hello there, my dear friend,"}}));

  translator->Release("First sentence here.");
  // The rest of the head at commit, then the new head's streamed text at once.
  ASSERT_TRUE(Eventually([&] { return speaker->Items().size() == 3; }));
  EXPECT_EQ(speaker->Items(), (Items{{1, "Hello there, my dear friend,"},
                                     {1, "how are you?"},
                                     {2, "今天我们讲一下，量子力学的基础。"}}));
  translator->Release("Second sentence here.");
  ASSERT_TRUE(Eventually([&] { return speaker->Items().size() == 4; }));
  EXPECT_EQ(speaker->Items().back(), (std::pair<int64_t, std::string>{2, "然后休息。"}));
}

TEST_F(ControllerTest, ChangedTranslationIsSpokenWholeAgain) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  auto speaker = std::make_shared<RecordingSpeaker>();
  ctl_->ConfigureSpeaker(speaker);
  ctl_->SetEarlySpeech(true);
  StartListening();
  // The streamed text has 19 units before its comma, so "Good morning to you all," is spoken
  // early. The final text does not start that way, so no remainder can be cut from it and the
  // speaker gets it whole.
  translator->SetPlan("Only sentence here.",
                      FakeTranslator::Plan{{"Good morning to you all, and"}, "Good evening to you all, and welcome.",
                                           std::nullopt, true});
  engine_->Final("Only sentence here.");
  ASSERT_TRUE(Eventually([&] { return speaker->Items().size() == 1; }));
  translator->Release("Only sentence here.");
  ASSERT_TRUE(Eventually([&] { return speaker->Items().size() == 2; }));
  EXPECT_EQ(speaker->Items()[1].second, "Good evening to you all, and welcome.");
}

// SetEarlySpeech is not called, so this also checks that off is the default.
TEST_F(ControllerTest, NoEarlySpeechWhenSwitchedOff) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  auto speaker = std::make_shared<RecordingSpeaker>();
  ctl_->ConfigureSpeaker(speaker);
  StartListening();
  translator->SetPlan("Only sentence here.", FakeTranslator::Plan{{"Good morning to you all, and"}, "Good morning to you all, and welcome.",
                                                                 std::nullopt, true});
  engine_->Final("Only sentence here.");
  ASSERT_TRUE(Eventually([&] { return translator->Running() == 1; }));
  // Running() rises before the pieces are streamed, so the pause gives an early item the time to
  // turn up.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(speaker->Items().empty());
  translator->Release("Only sentence here.");
  ASSERT_TRUE(Eventually([&] { return speaker->Items().size() == 1; }));
  EXPECT_EQ(speaker->Items()[0].second, "Good morning to you all, and welcome.");
}

TEST_F(ControllerTest, SkippedTranslationCommitsAtOnceUntranslated) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator, /*skip=*/true);
  auto speaker = std::make_shared<RecordingSpeaker>();
  ctl_->ConfigureSpeaker(speaker);
  StartListening();
  engine_->Final("One sentence here. Another sentence here.");
  ASSERT_TRUE(log_->WaitFor("updated:2:done:"));
  // One update per record: without a translation there is no provisional stage to show.
  EXPECT_EQ(matching(log_->Trace(), "updated"), (Trace{"updated:1:done:", "updated:2:done:"}));
  EXPECT_TRUE(translator->Calls().empty());
  EXPECT_TRUE(speaker->Items().empty());
  EXPECT_NE(Transcript().find("**Translation:** (Not translated)"), std::string::npos);
}

TEST_F(ControllerTest, RetryOfACommittedRecordAddsASection) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  StartListening();
  translator->SetPlan("Retry me please.", FakeTranslator::Plan{{}, std::nullopt, "network down"});
  engine_->Final("Retry me please.");
  ASSERT_TRUE(log_->WaitFor("updated:1:failed:network down"));
  // A whole new plan is needed, not just a result: an error left in place would win over it.
  translator->SetPlan("Retry me please.", FakeTranslator::Plan{{}, "Second try worked", std::nullopt});
  ctl_->Retry(1);
  ASSERT_TRUE(log_->WaitFor("updated:1:done:Second try worked"));
  std::string file = Transcript();
  EXPECT_NE(file.find("(Translation failed: network down)"), std::string::npos);
  EXPECT_NE(file.find("**Translation:** Second try worked"), std::string::npos);
  EXPECT_EQ(translator->Calls().back().context, std::vector<translate::Turn>{});  // no context on retry

  translator->SetPlan("Retry me please.", FakeTranslator::Plan{{}, std::nullopt, "still down"});
  ctl_->Retry(1);
  EXPECT_TRUE(log_->WaitFor("updated:1:failed:still down"));
  ctl_->Retry(99);  // unknown: nothing
  ctl_->Stop();
  size_t calls = translator->Calls().size();
  ctl_->Retry(1);  // stopped: ignored
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(translator->Calls().size(), calls);
}

TEST_F(ControllerTest, RetryOfAnOpenRecordIsCommittedInItsTurn) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  StartListening();
  translator->Hold("Head holds the line.");
  translator->SetPlan("Second fails first.", FakeTranslator::Plan{{}, std::nullopt, "busy"});
  engine_->Final("Head holds the line. Second fails first.");
  ASSERT_TRUE(log_->WaitFor("updated:2:failed:busy"));  // provisional
  translator->SetPlan("Second fails first.", FakeTranslator::Plan{{}, "Fixed", std::nullopt});
  // Record 2 has a result but waits behind held record 1, so its failure has not been written and
  // can still be replaced.
  ctl_->Retry(2);
  ASSERT_TRUE(log_->WaitFor("updated:2:done:Fixed"));  // provisional again
  translator->Release("Head holds the line.");
  ASSERT_TRUE(log_->WaitFor("updated:1:done:T(Head holds the line.)"));
  // The log already has "updated:2:done:Fixed" from the provisional result, so the commit of
  // record 2 is awaited in the file itself.
  ASSERT_TRUE(Eventually([&] { return Transcript().find("**Translation:** Fixed") != std::string::npos; }));
  EXPECT_EQ(Transcript().find("busy"), std::string::npos);  // only the retried result is written
}

TEST_F(ControllerTest, FailedTranscriptWriteStillSettlesTheCard) {
  auto translator = std::make_shared<FakeTranslator>();
  Make(translator);
  StartListening();
  translator->Hold("Written after close.");
  engine_->Final("Written after close.");
  ASSERT_TRUE(Eventually([&] { return translator->Running() == 1; }));
  // Closed while the translation is held, so the write at commit comes too late and fails.
  ASSERT_TRUE(sess_->Close());
  translator->Release("Written after close.");
  ASSERT_TRUE(log_->WaitFor("error:写入记录失败：file already closed"));
  // The record ends as failed, carrying the write error in place of the translation it had
  // received.
  EXPECT_TRUE(log_->WaitFor("updated:1:failed:file already closed"));
}

}  // namespace
}  // namespace quorlex::pipeline::testing
