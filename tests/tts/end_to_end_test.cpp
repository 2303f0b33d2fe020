// The dubbing queue and the sidecar client driving the real QuorlexSpeak
// with the tiny generated model, playing into the private PulseAudio.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/chan.h"
#include "internal/base/files.h"
#include "internal/tts/queue.h"
#include "internal/tts/sidecar.h"
#include "tests/support/scoped_env.h"
#include "tests/support/services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_kokoro.h"

namespace quorlex::tts {
namespace {

using std::chrono::seconds;

// Installs a copy of the tiny model in a temporary folder and makes Start run the real program
// through QUORLEX_SPEAK. The model's file list is built from the files on disk, so it matches
// whatever was generated.
class RealSidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORLEX_REQUIRE_PULSE();
    ASSERT_FALSE(testing::TinyKokoroDir().empty());
    SetVoiceModelsDir(tmp_.path());
    model_.ID = "tiny-kokoro";
    std::filesystem::copy(testing::TinyKokoroDir(), tmp_.Join(model_.ID));
    for (const char* name : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"}) {
      auto info = base::Stat(base::JoinPath(tmp_.Join(model_.ID), name));
      ASSERT_TRUE(info);
      // A model counts as installed when the listed sizes match, so they are read from the copies.
      // The digest is left empty.
      model_.Files.push_back({name, info->size, ""});
    }
  }
  void TearDown() override { SetVoiceModelsDir(""); }

  testing::ScopedEnv env_{"QUORLEX_SPEAK", testing::BinPath("QuorlexSpeak")};
  testing::TempDir tmp_;
  Model model_;
};

TEST_F(RealSidecar, ReportsItsVoicesAndJobEventsInOrder) {
  base::Chan<Event> events(1000);
  auto started = Start(base::Context::Background(), [&](const Event& ev) { events.Send(ev); }, nullptr, model_);
  ASSERT_TRUE(started) << started.error().message();
  auto sc = *started;
  EXPECT_EQ(sc->Speakers(), 2);
  sc->SetSpeaker(1);
  // This id is 2^53 + 1, which a double cannot hold; a detour through floating point would return
  // it as 9007199254740992.
  ASSERT_TRUE(sc->Speak(9007199254740993, "Hello world.", 1.0));
  std::vector<std::string> kinds;
  for (;;) {
    // The limit applies to each wait for the next event, not to the whole job.
    auto ev = events.RecvFor(seconds(20));
    ASSERT_TRUE(ev) << "no done event";
    EXPECT_EQ(ev->ID, 9007199254740993);
    kinds.push_back(ev->Kind);
    if (ev->Kind == "done") {
      EXPECT_GT(ev->Ms, 0);
      // The text "Hello world." has 12 characters.
      EXPECT_EQ(ev->Total, 12);
      break;
    }
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "started");
  // Skips the first and last entries, which are the started and done events.
  for (size_t i = 1; i + 1 < kinds.size(); ++i) EXPECT_EQ(kinds[i], "progress");
  sc->Close();
  EXPECT_FALSE(sc->Err()) << sc->Err()->message();
}

TEST_F(RealSidecar, QueueSpeaksEveryPartAndLearnsTheRealDuration) {
  auto queue = NewQueue({.SpellAcronyms = true});
  std::mutex mu;
  std::vector<Event> done;
  // The queue holds the sidecar as its backend and the sidecar holds this callback. A shared_ptr
  // here would close that ring and keep both alive.
  std::weak_ptr<Queue> weak = queue;
  auto started = Start(
      base::Context::Background(),
      [&, weak](const Event& ev) {
        if (ev.Kind == "done") {
          // Events arrive on another thread than the one running the test, so done needs the lock
          // on both sides.
          std::lock_guard l(mu);
          done.push_back(ev);
        }
        if (auto q = weak.lock()) q->HandleEvent(ev);
      },
      nullptr, model_);
  ASSERT_TRUE(started) << started.error().message();
  auto sc = *started;
  queue->SetBackend(sc);
  const char* texts[] = {"Hello world.", "This is a **test**.", "NASA is here.", "One two three.", "Hello again."};
  for (int i = 0; i < 5; ++i) queue->Enqueue(i + 1, texts[i]);
  auto t0 = base::Now();
  queue->Drain();
  EXPECT_LT(base::Now() - t0, seconds(60));
  EXPECT_EQ(queue->Pending(), 0);
  {
    std::lock_guard l(mu);
    ASSERT_EQ(done.size(), 5u);
    // Ids are handed out by the queue from 1 in the order of Enqueue; as every text yields one
    // part here, they run from 1 to 5.
    for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i].ID, int64_t(i + 1));
  }
  // The factor starts at 1.0, so another value shows that measured durations reached the queue.
  EXPECT_NE(queue->Correction(), 1.0);
  // Detaches the backend first, so the queue sends nothing to a sidecar that is closing.
  queue->SetBackend(nullptr);
  sc->Close();
  EXPECT_FALSE(sc->Err());
}

}  // namespace
}  // namespace quorlex::tts
