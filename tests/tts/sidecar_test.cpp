// The sidecar client against the fake sidecar program (and, for the
// bundled lookup, the real one): command lines byte for byte, events,
// failure texts, closing and killing.
#include "internal/tts/sidecar.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/chan.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quorlex::tts {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::ScopedEnv;

// Tells whether a process is still running, counting one that has ended but was not yet reaped as
// dead.
bool Alive(pid_t pid) {
  // A zombie still answers kill(0); its state letter tells.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (content.empty()) return false;
  // The program name stands in parentheses and may itself contain one, so the last closing
  // parenthesis is searched. In "12 (fake) S 1" the state letter follows two characters after it.
  auto close = content.rfind(')');
  return close != std::string::npos && content.substr(close + 2, 1) != "Z";
}

// Runs the client against a fake program whose behaviour is set by a small script in the model
// folder. Events and log lines go into fixture members, and Received reads back the command lines
// the fake took in. Tests keep the client in local variables, so it is gone before the members its
// callbacks write to.
class SidecarClient : public ::testing::Test {
 protected:
  SidecarClient() : env_("QUORLEX_SPEAK", testing::BinPath("fake_sidecar")) {
    SetVoiceModelsDir(tmp_.path());
    dir_ = tmp_.Join("fake-voice");
    (void)base::MkdirAll(dir_);
  }
  ~SidecarClient() override { SetVoiceModelsDir(""); }

  // The fake's script becomes the model's one file, so the model counts as installed.
  Model Script(const std::string& conf) {
    EXPECT_TRUE(base::WriteFile(base::JoinPath(dir_, "fake.conf"), conf));
    return Model{.ID = "fake-voice", .Files = {{"fake.conf", static_cast<int64_t>(conf.size()), ""}}};
  }

  base::Result<std::shared_ptr<Sidecar>> StartWith(const Model& m, StartOptions o = {}) {
    return Start(
        base::Context::Background(), [this](const Event& ev) { events_.Send(ev); },
        [this](std::string_view line) {
          // Log lines are delivered on one of the client's reader threads, while the test reads
          // them from its own.
          std::lock_guard l(mu_);
          logs_.emplace_back(line);
        },
        m, o);
  }

  std::vector<std::string> Received() {
    auto text = base::ReadFile(base::JoinPath(dir_, "received.log"));
    // A missing file means that no command was recorded, which the tests compare as an empty list.
    if (!text) return {};
    auto lines = base::Split(*text, "\n");
    // The final newline makes the split end in an empty piece, which is not a command.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  std::vector<std::string> Logs() {
    std::lock_guard l(mu_);
    return logs_;
  }

  // A missing event turns into a recognisable placeholder after 10 s, so a comparison fails
  // instead of the test hanging.
  Event NextEvent() { return events_.RecvFor(seconds(10)).value_or(Event{.Kind = "(none)"}); }

  testing::TempDir tmp_;
  ScopedEnv env_;
  std::string dir_;
  base::Chan<Event> events_{1000};
  std::mutex mu_;
  std::vector<std::string> logs_;
};

TEST_F(SidecarClient, RefusesAModelThatIsNotInstalled) {
  Model m = Script("ready 1\n");
  // One byte of difference in size is enough for the model to count as not downloaded.
  m.Files[0].Size += 1;
  auto sc = StartWith(m);
  ASSERT_FALSE(sc);
  EXPECT_EQ(sc.error().message(), "模型尚未下载：fake-voice");
  EXPECT_FALSE(base::Exists(base::JoinPath(dir_, "started.log")));

  // With no models folder the same message is given, although the file itself is intact.
  SetVoiceModelsDir("");
  auto none = StartWith(Script("ready 1\n"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "模型尚未下载：fake-voice");
}

TEST_F(SidecarClient, ProgramFromTheEnvironmentMustExist) {
  Model m = Script("ready 1\n");
  // A missing file, a folder and a relative path are refused alike; the message repeats the path
  // as it was given.
  for (const std::string& path : {tmp_.Join("missing"), tmp_.path(), std::string("relative/QuorlexSpeak")}) {
    ScopedEnv env("QUORLEX_SPEAK", path);
    auto sc = StartWith(m);
    ASSERT_FALSE(sc) << path;
    EXPECT_EQ(sc.error().message(), "QUORLEX_SPEAK 指向的文件不存在：" + path);
  }
}

TEST_F(SidecarClient, FindsTheBundledProgramBesideQuorlex) {
  // Without QUORLEX_SPEAK the QuorlexSpeak beside this program is run; the
  // fake model has no Kokoro files, so it names the first one missing.
  ScopedEnv env("QUORLEX_SPEAK", std::nullopt);
  auto sc = StartWith(Script("ready 1\n"));
  ASSERT_FALSE(sc);
  EXPECT_EQ(sc.error().message(), "模型文件缺失：" + base::JoinPath(dir_, "model.onnx"));
  // The log keeps the line as the program wrote it, while the returned error drops the prefixes.
  EXPECT_THAT(Logs(), Contains("FAILED: kokoro: 模型文件缺失：" + base::JoinPath(dir_, "model.onnx")));
}

TEST_F(SidecarClient, EarlyExitsBecomeMessages) {
  struct Case {
    std::string conf;
    std::string want;
  };
  // The text after the last FAILED line becomes the message, less a kokoro prefix. Missing or
  // unloadable models are reported as they are, and audio failures get their own wording. Without
  // such a line the exit status is shown. A clean exit before ready is a failure too and reads as
  // <nil>, even if a FAILED line came first.
  const Case cases[] = {
      {"stderr FAILED: kokoro: 模型加载失败：/m\nexit 5\n", "模型加载失败：/m"},
      {"stderr FAILED: kokoro: 模型文件缺失：/m/lexicon-zh.txt\nexit 5\n", "模型文件缺失：/m/lexicon-zh.txt"},
      {"stderr FAILED: audio output: no active audio output device HRESULT 0x80070490\nexit 6\n",
       "未检测到可用的音频输出设备"},
      {"stderr FAILED: audio output: MMDeviceEnumerator HRESULT 0x88890010\nexit 6\n",
       "配音音频输出失败：MMDeviceEnumerator HRESULT 0x88890010"},
      {"stderr FAILED: CoInitializeEx failed\nexit 6\n", "配音程序退出：CoInitializeEx failed"},
      {"stderr FAILED: usage: QuorlexSpeak --model <dir> [--threads 4]\nexit 64\n",
       "配音程序退出：usage: QuorlexSpeak --model <dir> [--threads 4]"},
      {"stderr   FAILED:   spaced out  \nexit 1\n", "配音程序退出：spaced out"},
      {"stderr FAILED: first\nstderr FAILED: kokoro: second\nexit 1\n", "配音程序退出：second"},
      {"stderr some noise\nexit 255\n", "配音程序退出：exit status 255"},
      {"stderr FAILED: but the exit is clean\nexit 0\n", "配音程序退出：<nil>"},
  };
  for (const auto& c : cases) {
    auto sc = StartWith(Script(c.conf));
    ASSERT_FALSE(sc) << c.conf;
    EXPECT_EQ(sc.error().message(), c.want) << c.conf;
  }
}

TEST_F(SidecarClient, PassesStderrLinesToTheLog) {
  auto sc = StartWith(Script("stderr   loading model  \nstderr \nstderr STATUS: ok\nready 2\n"));
  ASSERT_TRUE(sc) << sc.error().message();
  (*sc)->Close();
  // Lines are trimmed and blank ones dropped. Reading after Close makes sure that the reader of
  // standard error has finished.
  EXPECT_THAT(Logs(), ElementsAre("loading model", "STATUS: ok"));
}

TEST_F(SidecarClient, SendsExactCommandLines) {
  auto started = StartWith(Script("ready 7\n"));
  ASSERT_TRUE(started) << started.error().message();
  auto sc = *started;
  EXPECT_EQ(sc->Speakers(), 7);
  EXPECT_TRUE(Alive(sc->PID()));
  // Sent before a speaker is chosen, so its line has no sid field at all.
  ASSERT_TRUE(sc->Speak(1, "hi", 1.5));
  sc->SetSpeaker(3);
  // Checks an id beyond the exact range of a double, escaped quotes, backslash and newline,
  // Chinese text left unescaped, and a whole rate written as 1.
  ASSERT_TRUE(sc->Speak(9007199254740993, "say \"A\\B\"\n中文", 1.0));
  ASSERT_TRUE(sc->Mute(false));
  ASSERT_TRUE(sc->Mute(true));
  ASSERT_TRUE(sc->Volume(0));
  ASSERT_TRUE(sc->Volume(2.5));
  ASSERT_TRUE(sc->Flush());
  sc->Close();
  // Close sends quit and waits for the end, so the record is complete by now and quit is its last
  // line.
  EXPECT_THAT(Received(), ElementsAre(R"({"cmd":"speak","id":1,"text":"hi","rate":1.5})",
                                      R"({"cmd":"speak","id":9007199254740993,"text":"say \"A\\B\"\n中文","sid":3,"rate":1})",
                                      R"({"cmd":"mute","on":false})", R"({"cmd":"mute","on":true})",
                                      R"({"cmd":"volume","value":0})", R"({"cmd":"volume","value":2.5})",
                                      R"({"cmd":"flush"})", R"({"cmd":"quit"})"));
  EXPECT_TRUE(sc->Done().IsDone());
  EXPECT_FALSE(sc->Err());
  // The process id stays readable after the process has ended.
  EXPECT_FALSE(Alive(sc->PID()));
}

TEST_F(SidecarClient, DeliversEventsInOrderWithExactIds) {
  auto started = StartWith(Script("ready 2\n"));
  ASSERT_TRUE(started) << started.error().message();
  auto sc = *started;
  ASSERT_TRUE(sc->Speak(9007199254740993, "x", 1));
  ASSERT_TRUE(sc->Speak(2, "y", 1));
  // Whole events are compared, so fields the line did not carry must have kept their defaults.
  EXPECT_EQ(NextEvent(), (Event{.Kind = "started", .ID = 9007199254740993}));
  EXPECT_EQ(NextEvent(), (Event{.Kind = "progress", .ID = 9007199254740993, .Chars = 100, .Total = 2400}));
  EXPECT_EQ(NextEvent(), (Event{.Kind = "done", .ID = 9007199254740993, .Ms = 100, .Total = 5}));
  EXPECT_EQ(NextEvent().Kind, "started");
  EXPECT_EQ(NextEvent().Kind, "progress");
  EXPECT_EQ(NextEvent(), (Event{.Kind = "done", .ID = 2, .Ms = 100, .Total = 5}));
}

TEST_F(SidecarClient, ReportsSynthesisErrorsThenDone) {
  auto sc = StartWith(Script("ready 2\nspeak-error\n"));
  ASSERT_TRUE(sc) << sc.error().message();
  ASSERT_TRUE((*sc)->Speak(4, "x", 1));
  EXPECT_EQ(NextEvent(), (Event{.Kind = "error", .ID = 4, .Msg = "合成失败"}));
  // A failed synthesis still ends with a done event, here without a duration. Whoever handles both
  // must not finish the job twice.
  EXPECT_EQ(NextEvent(), (Event{.Kind = "done", .ID = 4, .Total = 1}));
}

TEST_F(SidecarClient, SkipsBadEventLinesAndKeepsReading) {
  auto sc = StartWith(Script(
      "ready 1\n"
      "stdout not json\n"
      "big-stdout 5000000\n"
      "stdout {\"ev\":\"progress\",\"id\":\"x\"}\n"
      "stdout {\"ev\":\"ready\",\"speakers\":9}\n"
      "stdout {\"ev\":\"custom\",\"id\":4,\"extra\":[1]}\n"));
  ASSERT_TRUE(sc) << sc.error().message();
  // The broken lines before it were skipped, and the second ready was neither passed on nor
  // allowed to change the speaker count. Unknown kinds and extra fields go through.
  EXPECT_EQ(NextEvent(), (Event{.Kind = "custom", .ID = 4}));
  EXPECT_EQ((*sc)->Speakers(), 1);
  (*sc)->Close();
  // An oversized line is logged by a fixed text instead of its content, and an id of the wrong
  // type makes the whole line bad.
  EXPECT_THAT(Logs(), ElementsAre("bad event: not json", "bad event: line too long",
                                  R"(bad event: {"ev":"progress","id":"x"})"));
}

TEST_F(SidecarClient, GivesUpWhenNoReadyComes) {
  auto t0 = base::Now();
  auto sc = StartWith(Script("sleep 60000\n"), {.ReadyTimeout = milliseconds(300), .CloseGrace = milliseconds(200)});
  ASSERT_FALSE(sc);
  EXPECT_EQ(sc.error().message(), "配音程序没有响应");
  // The two limits add up to about half a second, far below the minute the fake sleeps.
  EXPECT_LT(base::Now() - t0, seconds(5));

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), milliseconds(200));
  auto byCaller = Start(ctx, nullptr, nullptr, Script("sleep 60000\n"), {.CloseGrace = milliseconds(200)});
  ASSERT_FALSE(byCaller);
  // When the caller's context runs out first, its own error comes back rather than the text about
  // a program that does not respond.
  EXPECT_TRUE(base::Is(byCaller.error(), base::kDeadlineExceeded)) << byCaller.error().message();
}

TEST_F(SidecarClient, KillsASidecarThatIgnoresQuit) {
  auto started = StartWith(Script("ready 1\nignore-quit\n"));
  ASSERT_TRUE(started) << started.error().message();
  auto sc = *started;
  pid_t pid = sc->PID();
  auto t0 = base::Now();
  sc->Close();
  auto took = base::Now() - t0;
  // No grace is given, so the default of about 2 s applies before the kill; the lower bound leaves
  // a little room for timer error.
  EXPECT_GE(took, milliseconds(1900));
  EXPECT_LT(took, seconds(6));
  EXPECT_FALSE(Alive(pid));
  // A process that had to be killed leaves an error, unlike one that obeyed quit.
  ASSERT_TRUE(sc->Err());
  EXPECT_EQ(sc->Err()->message(), "signal: killed");
  // Closing again returns at once.
  t0 = base::Now();
  sc->Close();
  EXPECT_LT(base::Now() - t0, milliseconds(500));
  // The second Close must not send another quit.
  EXPECT_THAT(Received(), ElementsAre(R"({"cmd":"quit"})"));
}

TEST_F(SidecarClient, CloseEndsASidecarThatStoppedReadingItsInput) {
  // The fake stops reading; a long speak fills the pipe and blocks its writer.
  auto started = StartWith(Script("ready 1\nsleep 60000\n"), StartOptions{.CloseGrace = milliseconds(300)});
  ASSERT_TRUE(started) << started.error().message();
  auto sc = *started;
  pid_t pid = sc->PID();
  base::Result<void> spoken;
  // 256 KiB is more than a Linux pipe holds by default, so this write blocks as long as nobody
  // reads. It needs its own thread, because Close has to run meanwhile.
  std::thread speaker([&] { spoken = sc->Speak(1, std::string(256 * 1024, 'a'), 1.0); });
  // Gives the writer time to fill the pipe, so Close meets a blocked write.
  std::this_thread::sleep_for(milliseconds(100));
  auto t0 = base::Now();
  sc->Close();
  EXPECT_LT(base::Now() - t0, seconds(5));
  // The result is written by the other thread and may be read after the join alone.
  speaker.join();
  EXPECT_FALSE(spoken) << "the write into a full pipe of a killed sidecar fails";
  EXPECT_FALSE(Alive(pid));
}

TEST_F(SidecarClient, CommandsAfterTheProcessDiedFail) {
  auto started = StartWith(Script("ready 1\n"));
  ASSERT_TRUE(started) << started.error().message();
  auto sc = *started;
  ASSERT_EQ(::kill(sc->PID(), SIGKILL), 0);
  // Writing into the pipe of a child that is gone but not yet reaped is an
  // error, never a signal that ends this program.
  for (int i = 0; i < 200 && !sc->Done().IsDone(); ++i) (void)sc->Speak(1, std::string(4096, 'x'), 1);
  ASSERT_TRUE(sc->Done().Wait(seconds(10)));
  auto r = sc->Speak(1, "too late", 1);
  ASSERT_FALSE(r);
  // Once the end is known, commands are refused with the reason the process ended.
  EXPECT_EQ(r.error().message(), "配音程序已退出：signal: killed");
  EXPECT_FALSE(sc->Mute(true));
  EXPECT_THAT(Received(), ::testing::Not(Contains(::testing::HasSubstr("too late"))));
}

// The owner's last reference may go away inside a callback, on one of the
// client's own reader threads: closing must not wait there for the end that
// this very thread reports.
TEST_F(SidecarClient, LastOwnerDroppedInsideACallbackEndsTheProcess) {
  struct Case {
    const char* name;
    const char* script;
    bool fromLog;  // dropped in the log callback (standard error) instead of the event callback
  };
  const Case cases[] = {
      {"event callback", "ready 1\n", false},
      {"event callback, quit ignored", "ready 1\nignore-quit\n", false},
      {"log callback", "ready 1\nsleep 200\nstderr drop now\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callbacks share these objects by value, so they stay valid even if a callback still runs
    // after this round of the loop has failed and left.
    auto holder = std::make_shared<std::shared_ptr<Sidecar>>();
    auto released = std::make_shared<base::Chan<bool>>(1);
    auto dropped = std::make_shared<base::Chan<bool>>(1);
    auto drop = [holder, released, dropped] {
      // Waits until the test has given up its own reference, so that the reset below really drops
      // the last one.
      if (!released->RecvFor(seconds(10))) return;
      holder->reset();
      // Sent after the reset has returned, so it proves that destroying the client on its own
      // reader thread did not block.
      dropped->Send(true);
    };
    auto started = Start(
        base::Context::Background(),
        [drop, fromLog = c.fromLog](const Event& ev) {
          if (!fromLog && ev.Kind == "started") drop();
        },
        [drop, fromLog = c.fromLog](std::string_view line) {
          if (fromLog && line == "drop now") drop();
        },
        Script(c.script), StartOptions{.CloseGrace = milliseconds(300)});
    ASSERT_TRUE(started) << started.error().message();
    // Moving out of the result leaves it empty; otherwise it would hold a further reference to the
    // client.
    std::shared_ptr<Sidecar> local = std::move(*started);
    const pid_t pid = local->PID();
    *holder = local;
    // The fake needs a command before it reports started. In the log case the script writes its
    // line by itself, 200 ms after ready.
    if (!c.fromLog) ASSERT_TRUE(local->Speak(1, "x", 1));
    local.reset();
    released->Send(true);
    EXPECT_TRUE(dropped->RecvFor(seconds(10))) << "the callback did not return";
    // The reader thread reaps the child once it has ended.
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
      // An ended child still answers signal 0 until it is reaped, so ESRCH shows that no zombie
      // was left. The loop allows about 5 s for this.
      reaped = ::kill(pid, 0) != 0 && errno == ESRCH;
      if (!reaped) std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(reaped);
  }
}

TEST_F(SidecarClient, DestroyingTheClientEndsTheProcess) {
  pid_t pid;
  {
    auto sc = StartWith(Script("ready 1\n"));
    ASSERT_TRUE(sc) << sc.error().message();
    pid = (*sc)->PID();
  }
  // Checked right after the scope ends: away from its reader threads the destructor waits for the
  // process to be gone, and it asks with quit first.
  EXPECT_FALSE(Alive(pid));
  EXPECT_THAT(Received(), ElementsAre(R"({"cmd":"quit"})"));
}

}  // namespace
}  // namespace quorlex::tts
