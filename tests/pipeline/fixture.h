// A controller wired to the doubles and a real transcript in a temporary
// folder, with short timings where the test does not measure them.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/pipeline/controller.h"
#include "internal/session/session.h"
#include "tests/pipeline/doubles.h"
#include "tests/support/temp_dir.h"

namespace quorlex::pipeline::testing {

// Owns the doubles, the controller and the session for one test. A test calls Make first, since
// ctl_ and sess_ are null until then, adds its speaker or early speech, and then calls
// StartListening.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timings_.CaptureStopWait = 2s;
    timings_.EngineStopWait = 2s;
    timings_.CaptureRestartWait = 2s;
  }
  void TearDown() override {
    // The controller stops while its session is still in place. Close's result is ignored because
    // a test may have closed the session already.
    if (ctl_) ctl_->Stop();
    if (sess_) (void)sess_->Close();
  }

  std::shared_ptr<Controller> Make(std::shared_ptr<Translator> translator, bool skip = false) {
    auto store = session::NewStore(dir_.path()).WithLabels(session::EnglishLabels);
    auto sess = store.CreateWithBackground(base::WallNow(), "system", "English → 日本語", "");
    EXPECT_TRUE(sess) << sess.error().message();
    sess_ = *sess;
    // The event callback shares ownership of the log; the line callback below holds a bare this
    // and so needs the fixture alive while the controller runs.
    ctl_ = New(sess_, engine_, capture_, std::move(translator), skip,
                           [log = log_](const Event& e) { log->Add(e); }, timings_);
    ctl_->SetLog([this](std::string_view line) {
      std::lock_guard lock(linesMu_);
      lines_.emplace_back(line);
    });
    return ctl_;
  }

  // Starts and waits until listening, with the capture and engine tasks running.
  void StartListening() {
    ASSERT_TRUE(ctl_->Start(base::Context(), "system"));
    ASSERT_TRUE(log_->WaitFor("state:listening"));
    // The listening event alone does not show that the doubles have been entered, so both are
    // polled as well.
    ASSERT_TRUE(Eventually([&] { return capture_->Running() == 1 && engine_->Running(); }));
  }

  // A file that cannot be read gives empty text.
  std::string Transcript() { return base::ReadFile(sess_->Path()).value_or(""); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(linesMu_);
    return lines_;
  }

  quorlex::testing::TempDir dir_;
  Timings timings_;
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  std::shared_ptr<session::Session> sess_;
  std::shared_ptr<Controller> ctl_;
  std::mutex linesMu_;
  std::vector<std::string> lines_;
};

}  // namespace quorlex::pipeline::testing
