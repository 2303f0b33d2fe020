/*
 * Runs the local translation server against a fake llama-server program whose behaviour is set by
 * JSON stored in its model file. The fake appends its pid and arguments to a log file, and the
 * tests compare that with the server's own log lines to count starts and find processes. Cold
 * starts, shared waiting, cancellation, timeouts, crashes and closing are driven from several
 * threads, and the fixture then checks that no child is left. The remaining tests cover defaults,
 * the search for the server program, and the death of the server when its parent is killed.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/lines.h"
#include "internal/platform/process/process.h"
#include "internal/translate/detail/local.h"
#include "internal/translate/local_server.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace quorlex::translate {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One line of the fake's start log. A process killed very early may leave no such record.
struct Start {
  pid_t pid = 0;
  std::vector<std::string> argv;
  std::string port() const {
    // Comparing i + 1 with the size avoids unsigned wraparound on an empty list and keeps argv[i +
    // 1] in range. With no port given the result is an empty string.
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "--port") return argv[i + 1];
    return "";
  }
};

// Owns the temporary folder, the server and the collected log lines. The log callback uses logMu_
// and logLines_, which are destroyed before server_ because they are declared after it, so
// TearDown has to drop the server first.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Child processes inherit the environment, so the path must be set before a test starts a
    // server.
    log_ = dir_.Join("starts.jsonl");
    ::setenv("QUORLEX_FAKE_LLAMA_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    // The test body's own pointer is gone by now, so this releases the last reference while the
    // log callback's members still exist. The checks below rely on the server having stopped its
    // child.
    server_.reset();
    for (const Start& s : starts()) EXPECT_TRUE(testing::WaitProcessGone(s.pid, 5s)) << "pid " << s.pid;
    // Both lists are needed: a fake killed early is missing from the file, and a server made
    // without a Log callback is missing from the log lines.
    for (pid_t pid : startedPids()) EXPECT_TRUE(testing::WaitProcessGone(pid, 5s)) << "pid " << pid;
    EXPECT_TRUE(testing::LiveChildren().empty());
    ::unsetenv("QUORLEX_FAKE_LLAMA_LOG");
  }

  // A model file telling the fake how to behave.
  std::string model(const json& behaviour) {
    // The counter gives each model its own file, so a second call does not change the behaviour of
    // an earlier one.
    std::string path = dir_.Join("model-" + std::to_string(models_++) + ".gguf");
    EXPECT_TRUE(base::WriteFile(path, behaviour.dump()));
    return path;
  }

  // Builds a server that polls faster than the default and stores it in server_, which is what
  // translate() uses. The returned pointer shares ownership, so a test must let go of it before
  // TearDown.
  std::shared_ptr<LocalServer> make(const json& behaviour, int threads = 3) {
    LocalConfig cfg;
    cfg.ServerPath = testing::BinPath("fake_llama_translate");
    cfg.ModelPath = model(behaviour);
    cfg.Threads = threads;
    cfg.HealthInterval = 50ms;
    cfg.Log = [this](std::string_view line) {
      // Callers on different threads can cause log lines, so appending takes the lock; the view is
      // copied into a string.
      std::lock_guard lk(logMu_);
      logLines_.emplace_back(line);
    };
    server_ = NewLocalServer(cfg);
    return server_;
  }

  // Reads the file afresh on every call. If no process has written a record, the file cannot be
  // opened and the list is empty, which is what the tests of refused starts expect.
  std::vector<Start> starts() const {
    std::vector<Start> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line);
      out.push_back({j["pid"].get<pid_t>(), j["argv"].get<std::vector<std::string>>()});
    }
    return out;
  }

  std::vector<std::string> logLines() {
    // Returns a copy, so callers can walk the lines without holding the lock.
    std::lock_guard lk(logMu_);
    return logLines_;
  }

  // The pids of the "启动中" log lines, in order.
  std::vector<pid_t> startedPids() {
    std::vector<pid_t> out;
    for (const std::string& l : logLines()) {
      // Skips the four bytes of "pid " and lets stoi stop at the closing bracket: "（pid 4711）"
      // gives 4711.
      if (l.starts_with("llama-server 启动中")) out.push_back(std::stoi(l.substr(l.find("pid ") + 4)));
    }
    return out;
  }

  // Waits until the server process has been started (and recorded).
  void waitForStartLine(size_t count = 1) {
    // Gives up after about 5 s, 500 rounds of 10 ms. FAIL leaves just this helper, so the calling
    // test carries on with the failure recorded.
    for (int i = 0; i < 500; ++i) {
      {
        // The inner scope frees the lock before the sleep; otherwise the callback that adds the
        // awaited line would be blocked for most of the time.
        std::lock_guard lk(logMu_);
        size_t n = std::count_if(logLines_.begin(), logLines_.end(),
                                 [](const std::string& l) { return l.starts_with("llama-server 启动中"); });
        if (n >= count) return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the server was never started";
  }

  // Sends a fixed sentence through server_, so make() or an assignment to server_ has to come
  // first. No streaming callback is passed.
  base::Result<std::string> translate(const base::Context& ctx = base::Context::Background()) {
    return server_->TranslateStream(ctx, "Hallo Welt", "English", "", {}, nullptr);
  }

  testing::TempDir dir_;
  std::string log_;
  int models_ = 0;
  std::shared_ptr<LocalServer> server_;
  std::mutex logMu_;
  std::vector<std::string> logLines_;
};

// Until the server's exit watcher has reaped the child (a zombie still
// answers kill 0), and a moment for it to raise the exit signal.
void waitReaped(pid_t pid) {
  // Signal 0 sends nothing and just tests whether the pid exists. The loop ends on ESRCH, or after
  // about 10 s without reporting a failure.
  for (int i = 0; i < 1000 && (::kill(pid, 0) == 0 || errno != ESRCH); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
}

// Folds success and failure into one string, so a failed comparison shows the error message. The
// "ok: " prefix keeps an answer distinct from an error with the same wording.
std::string text(const base::Result<std::string>& r) { return r ? "ok: " + *r : r.error().message(); }

TEST_F(LocalServerTest, CallersDuringAColdStartShareOneProcess) {
  // The 600 ms load time leaves room for the second caller to arrive while the first start is
  // still under way.
  auto server = make({{"readyAfterMs", 600}});
  // Starting as failures makes sure that a call which never stored its result cannot pass.
  base::Result<std::string> first = base::Fail("not run"), second = base::Fail("not run");
  std::vector<std::string> streamed;
  std::thread a([&] {
    // Filled during this call and read after the join, so the vector needs no lock. Each entry is
    // the whole text so far, not an added piece.
    first = server->TranslateStream(base::Context::Background(), "Hallo Welt", "English", "", {},
                                    [&](std::string_view t) { streamed.emplace_back(t); });
  });
  waitForStartLine();  // the process runs and is still loading its model
  std::thread b([&] { second = translate(); });
  a.join();
  b.join();
  EXPECT_EQ(text(first), "ok: Bonjour");
  EXPECT_EQ(text(second), "ok: Bonjour");
  EXPECT_EQ(streamed, (std::vector<std::string>{"Bon", "Bonjour"}));

  auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  // The port is taken from the record because it is chosen anew for a start; the "3" is the
  // default thread count of make().
  EXPECT_EQ(s[0].argv, (std::vector<std::string>{"-m", server->Config().ModelPath, "-t", "3", "--ctx-size", "2048",
                                                  "--parallel", "1", "--flash-attn", "on", "--cache-reuse", "64",
                                                  "--n-predict", "256", "--reasoning-budget", "0", "--no-webui",
                                                  "--host", "127.0.0.1", "--port", s[0].port()}));
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "llama-server 启动中（pid " + std::to_string(s[0].pid) + "）");
  EXPECT_TRUE(lines[1].starts_with("llama-server 已就绪（" + s[0].port() + "），加载耗时 ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("ms") || lines[1].ends_with("s")) << lines[1];

  // A warm server answers at once without another start.
  EXPECT_EQ(text(translate()), "ok: Bonjour");
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LocalServerTest, ChatAndCheckGoThroughTheServer) {
  // Chat comes first and pays for the start; Check then has to reuse the same process, so the
  // count stays at one.
  auto server = make({{"readyAfterMs", 50}});
  auto answer = server->Chat(base::Context::Background(), "English", "transcript", "", {}, "What?");
  EXPECT_EQ(text(answer), "ok: Bonjour");
  auto check = server->Check(base::Context::Background(), "English");
  EXPECT_TRUE(check) << check.error().message();
  EXPECT_EQ(server->Concurrency(), 1);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LocalServerTest, EarlyExitGivesTheTailOfItsOutput) {
  auto server = make({{"mode", "exit"}, {"outputBytes", 12000}, {"exitCode", 1}});
  auto r = translate();
  ASSERT_FALSE(r);
  const std::string prefix = "llama-server 提前退出：exit status 1 ";
  const std::string& msg = r.error().message();
  ASSERT_TRUE(msg.starts_with(prefix)) << msg.substr(0, 200);
  std::string tail = msg.substr(prefix.size());
  EXPECT_LE(tail.size(), 8192u);
  EXPECT_GT(tail.size(), 8000u);
  EXPECT_TRUE(tail.ends_with("main: exiting due to model loading error")) << tail.substr(tail.size() - 80);
  EXPECT_EQ(tail.find("line 0 of"), std::string::npos);
}

TEST_F(LocalServerTest, WaitersShareAFailedStart) {
  auto server = make({{"mode", "exit"}, {"outputBytes", 100}, {"readyAfterMs", 0}});
  std::vector<base::Result<std::string>> results(3, base::Fail("not run"));
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so the references they hold stay valid.
  // Each thread writes to a different element.
  for (auto& r : results) threads.emplace_back([&] { r = translate(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("llama-server 提前退出：exit status 1 ")) << r.error().message();
  }
  // Everyone who arrived during a start got its outcome; later callers may
  // have tried once more each, never more than one process at a time.
  EXPECT_LE(starts().size(), results.size());
  EXPECT_GE(starts().size(), 1u);
}

TEST_F(LocalServerTest, KilledServerIsReplacedOnANewPort) {
  auto server = make({{"readyAfterMs", 50}});
  ASSERT_EQ(text(translate()), "ok: Bonjour");
  auto first = starts();
  ASSERT_EQ(first.size(), 1u);
  // Kills the child behind the server's back, so the server can learn of it just by noticing the
  // exit.
  ASSERT_EQ(::kill(first[0].pid, SIGKILL), 0);
  // Without this wait the next call could still reach for the dead process instead of starting
  // another.
  waitReaped(first[0].pid);

  EXPECT_EQ(text(translate()), "ok: Bonjour");
  auto s = starts();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[1].pid, s[0].pid);
  EXPECT_NE(s[1].port(), s[0].port());
}

TEST_F(LocalServerTest, ServerThatExitsAfterReadyIsStartedAgain) {
  // The delay of 1500 ms lets the first translation finish before the exit. Exit code 0 shows that
  // even an orderly exit leads to a new start.
  auto server = make({{"mode", "ready-then-exit"}, {"readyAfterMs", 50}, {"exitAfterMs", 1500}, {"exitCode", 0}});
  ASSERT_EQ(text(translate()), "ok: Bonjour");
  auto first = starts();
  ASSERT_EQ(first.size(), 1u);
  waitReaped(first[0].pid);
  EXPECT_EQ(text(translate()), "ok: Bonjour");
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(LocalServerTest, StartTimeoutGivesTheOutputTail) {
  // Built by hand because make() does not set StartTimeout. With no Log callback, TearDown finds
  // this process through the start file alone.
  LocalConfig cfg;
  cfg.ServerPath = testing::BinPath("fake_llama_translate");
  cfg.ModelPath = model({{"mode", "never-ready"}});
  cfg.StartTimeout = 2s;  // long enough for a loaded machine to start the fake and copy its output
  cfg.HealthInterval = 50ms;
  server_ = NewLocalServer(cfg);
  auto start = std::chrono::steady_clock::now();
  auto r = translate();
  ASSERT_FALSE(r);
  // The two output lines follow the prefix without a final newline, and the port must match the
  // one recorded by the fake.
  EXPECT_EQ(r.error().message(),
            "llama-server 启动超时：main: HTTP server is listening, hostname: 127.0.0.1, port: " + starts()[0].port() +
                "\nmain: loading model");
  // Shows that the error came from using up the timeout and not from an earlier failure.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(LocalServerTest, CancelledStarterLeavesTheStartToAWaiter) {
  auto server = make({{"readyAfterMs", 800}});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<std::string> first = base::Fail("not run"), second = base::Fail("not run");
  // The thread holds its own copy of the context, and cancel() still has to reach it.
  std::thread a([&, ctx = ctx] { first = translate(ctx); });
  waitForStartLine();
  std::thread b([&] { second = translate(); });
  // Gives the second caller time to join the running start. At 100 ms of an 800 ms load the
  // cancellation still lands in the middle of it.
  std::this_thread::sleep_for(100ms);
  cancel();
  a.join();
  b.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(base::IsCancelled(first.error())) << first.error().message();
  EXPECT_EQ(text(second), "ok: Bonjour");
  // The first process may have been stopped before it wrote its record.
  auto pids = startedPids();
  // Two starts are expected: the first process goes with its cancelled caller, and the second is
  // started for the waiter and keeps running because the server is still open.
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(testing::ProcessGone(pids[0]));
  EXPECT_FALSE(testing::ProcessGone(pids[1]));
}

TEST_F(LocalServerTest, WaiterWithItsOwnDeadlineGivesUp) {
  // A load of 1500 ms against a deadline of 200 ms makes the second caller give up long before the
  // server is ready.
  auto server = make({{"readyAfterMs", 1500}});
  std::thread a([&] { EXPECT_EQ(text(translate()), "ok: Bonjour"); });
  waitForStartLine();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 200ms);
  auto r = translate(ctx);
  cancel();
  ASSERT_FALSE(r);
  // The deadline ends this caller's wait alone. The first caller still gets its answer from the
  // single process.
  EXPECT_TRUE(base::Is(r.error(), base::kDeadlineExceeded)) << r.error().message();
  a.join();
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LocalServerTest, CloseDuringHealthPollingEndsTheStart) {
  auto server = make({{"mode", "never-ready"}});
  base::Result<std::string> r = base::Fail("not run");
  std::thread a([&] { r = translate(); });
  waitForStartLine();
  // Called from another thread than the one polling; it must end the child so that the blocked
  // call returns and can be joined.
  server->Close();
  a.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("llama-server 提前退出：signal: killed")) << r.error().message();
  // The fake may have been killed before it wrote its start record.
  auto pids = startedPids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(testing::ProcessGone(pids[0]));
  const size_t recorded = starts().size();
  EXPECT_LE(recorded, 1u);

  // A closed server refuses new work with a cancellation error. Closing it again must change
  // neither the number of records nor the log, which holds the start line but no ready line.
  auto after = translate();
  ASSERT_FALSE(after);
  EXPECT_TRUE(base::IsCancelled(after.error()));
  server->Close();
  EXPECT_EQ(starts().size(), recorded);
  EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(LocalServerTest, ClosedServerNeverStarts) {
  auto server = make({});
  server->Close();
  auto t = std::chrono::steady_clock::now();
  auto r = translate();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::IsCancelled(r.error()));
  EXPECT_EQ(r.error().message(), "context canceled");
  // Warm returns nothing to check, so its effect is judged by the empty start list below.
  server->Warm(base::Context::Background());
  EXPECT_FALSE(server->Check(base::Context::Background(), "English"));
  // The limit covers all three calls and shows that none of them waited for a server to come up.
  EXPECT_LT(std::chrono::steady_clock::now() - t, 1s);
  EXPECT_TRUE(starts().empty());
}

TEST_F(LocalServerTest, ConfigurationErrors) {
  struct Case {
    std::string server;
    std::string model;
    std::string want;
  };
  std::string good = model({});
  // Surrounding spaces are removed before a path is checked, so a model of blanks counts as not
  // chosen and the error for "  bin/llama-server  " shows the trimmed path. A folder does not pass
  // as a server program.
  const Case cases[] = {
      {testing::BinPath("fake_llama_translate"), "  ", "未选择本地翻译模型：请在设置里下载或选择 GGUF 模型"},
      {testing::BinPath("fake_llama_translate"), dir_.Join("missing.gguf"),
       "本地翻译模型文件不可用：" + dir_.Join("missing.gguf")},
      {dir_.Join("no-such-server"), good, "llama-server 不存在：" + dir_.Join("no-such-server")},
      {"  bin/llama-server  ", good, "llama-server 不存在：bin/llama-server"},
      {dir_.path(), good, "llama-server 不存在：" + dir_.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto server = NewLocalServer({.ServerPath = c.server, .ModelPath = c.model});
    auto r = server->TranslateStream(base::Context::Background(), "x", "English", "", {}, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
  // These errors have to be found before a process is launched.
  EXPECT_TRUE(starts().empty());
}

TEST(LocalConfigDefaults, ThreadsAreDefaulted) {
  EXPECT_GE(defaultLocalThreads(), 2);
  EXPECT_LE(defaultLocalThreads(), 6);
  // Zero and negative counts are replaced by the default. A positive count is kept even above the
  // default's limit of 6, as with 9.
  EXPECT_EQ(NewLocalServer({.Threads = 0})->Config().Threads, defaultLocalThreads());
  EXPECT_EQ(NewLocalServer({.Threads = -2})->Config().Threads, defaultLocalThreads());
  EXPECT_EQ(NewLocalServer({.Threads = 9})->Config().Threads, 9);
  LocalConfig defaults;
  EXPECT_EQ(defaults.StartTimeout, std::chrono::seconds(120));
  EXPECT_EQ(defaults.HealthInterval, std::chrono::milliseconds(150));
  EXPECT_EQ(defaults.HealthRequestTimeout, std::chrono::milliseconds(500));
}

// The start at its real poll interval, once.
TEST_F(LocalServerTest, RealHealthInterval) {
  // Leaves HealthInterval at its default of 150 ms, where make() would set 50 ms.
  LocalConfig cfg;
  cfg.ServerPath = testing::BinPath("fake_llama_translate");
  cfg.ModelPath = model({{"readyAfterMs", 100}});
  server_ = NewLocalServer(cfg);
  EXPECT_EQ(text(translate()), "ok: Bonjour");
}

TEST(ResolveLocalServer, SearchOrder) {
  testing::TempDir dir;
  // Creates parent folders and an executable script, then returns its full path for comparison.
  auto plant = [&](const std::string& rel) {
    std::string path = dir.Join(rel);
    EXPECT_TRUE(base::MkdirAll(base::Dir(path)));
    EXPECT_TRUE(base::WriteFile(path, "#!/bin/sh\n", 0755));
    return path;
  };
  const std::string programDir = dir.Join("app");
  ASSERT_TRUE(base::MkdirAll(programDir));
  const std::string searchDir = dir.Join("path");
  platform::process::ProgramSearch where;
  where.ProgramDir = programDir;
  where.SearchPath = "relative:" + searchDir;

  // Returns either the path found or the error message, so both outcomes can be compared as
  // strings.
  auto resolve = [&](std::string_view configured) {
    auto r = detail::resolveLocalServer(configured, where);
    return r ? *r : r.error().message();
  };
  // Files are planted from the lowest priority to the highest, so each new one must win over those
  // already there: search path, then resources/linux under the program folder, then beside the
  // program. Another planting order would hide a wrong precedence.
  EXPECT_EQ(resolve(""), "找不到 llama-server，请在设置里指定路径或重新安装 Quorlex");
  EXPECT_EQ(detail::bundledServer(where), "");

  std::string onPath = plant("path/llama-server");
  EXPECT_EQ(resolve(""), onPath);
  std::string bundled = plant("app/resources/linux/llama-server");
  EXPECT_EQ(resolve("  "), bundled);
  EXPECT_EQ(detail::bundledServer(where), bundled);
  std::string beside = plant("app/llama-server");
  EXPECT_EQ(resolve(""), beside);

  // A configured path is the only one tried.
  EXPECT_EQ(resolve(dir.Join("elsewhere/llama-server")), "llama-server 不存在：" + dir.Join("elsewhere/llama-server"));
  std::string chosen = plant("chosen/my-llama");
  EXPECT_EQ(resolve(" " + chosen + " "), chosen);
}

TEST(ResolveLocalServer, NeverTheWorkingFolder) {
  testing::TempDir dir;
  // Puts a server at each place that a lookup relative to the working folder could hit.
  for (const char* rel : {"resources/llama-server", "resources/linux/llama-server", "llama-server"}) {
    std::string path = dir.Join(rel);
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFile(path, "#!/bin/sh\n", 0755));
  }
  char old[4096];
  // The working folder belongs to the whole process, so it is saved here for the tests that
  // follow.
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  platform::process::ProgramSearch where;
  where.ProgramDir = dir.Join("app");
  where.SearchPath = ".:resources";
  auto r = detail::resolveLocalServer("", where);
  // Goes back before the assertion below can leave the test, or later tests would run inside a
  // folder that is about to be deleted.
  EXPECT_EQ(::chdir(old), 0);
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().message(), "找不到 llama-server，请在设置里指定路径或重新安装 Quorlex");
}

TEST(LocalServerLifetime, ServerDiesWithAKilledParent) {
  testing::TempDir dir;
  const std::string log = dir.Join("starts.jsonl");
  const std::string model = dir.Join("model.gguf");
  ASSERT_TRUE(base::WriteFile(model, R"({"readyAfterMs": 50})"));
  ::setenv("QUORLEX_FAKE_LLAMA_LOG", log.c_str(), 1);
  // The parent is a separate program because it has to be killed. The log variable is set just
  // around this call, and the fake inherits it through the parent.
  auto parent = platform::process::Process::Start(
      {.Path = testing::BinPath("local_server_parent"),
       .Args = {testing::BinPath("fake_llama_translate"), model},
       .Stdout = platform::process::Stdio::kPipe});
  ::unsetenv("QUORLEX_FAKE_LLAMA_LOG");
  ASSERT_TRUE(parent) << parent.error().message();
  auto out = (*parent)->Stdout();
  base::LineReader lines([out](char* b, size_t n) { return out->Read(b, n); }, 4096);
  auto first = lines.ReadLine();
  // Waits for the parent's line, printed after its check returned. The outer test is for a read
  // error, the inner one for the end of the output.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "ready");

  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  pid_t child = json::parse(line)["pid"].get<pid_t>();
  // Proves that the server was alive before the kill, so its later absence means something.
  EXPECT_FALSE(testing::ProcessGone(child));
  // SIGKILL cannot be caught, so the parent gets no chance to stop the server itself.
  ASSERT_TRUE((*parent)->Signal(SIGKILL));
  (*parent)->Wait();
  // The server is not a child of this process and cannot be waited for directly, so its pid is
  // watched for up to 5 s.
  EXPECT_TRUE(testing::WaitProcessGone(child, 5s));
}

}  // namespace
}  // namespace quorlex::translate
