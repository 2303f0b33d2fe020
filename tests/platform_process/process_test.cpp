#include "internal/platform/process/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/platform/loopback/free_port.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace quorlex::platform::process {
namespace {

using namespace std::chrono_literals;
using testing::BinPath;

std::string Child() { return BinPath("process_test_child"); }

std::string ReadAll(ReadPipe& pipe) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = pipe.Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

std::shared_ptr<Process> MustStart(Options o) {
  auto p = Process::Start(std::move(o));
  EXPECT_TRUE(p) << p.error().message();
  return p ? *p : nullptr;
}

TEST(Process, PassesArgumentsVerbatimWithoutAShell) {
  std::vector<std::string> args = {"a b", "$(id)", "'quoted' \"too\"", "*", "", "; echo hi", "日本語"};
  std::vector<std::string> argv = {"argv"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = MustStart({.Path = Child(), .Args = argv, .Stdout = Stdio::kPipe});
  ASSERT_TRUE(p);
  std::string out = ReadAll(*p->Stdout());
  EXPECT_TRUE(p->Wait().Success());
  std::vector<std::string> got;
  size_t start = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\0') {
      got.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  }
  EXPECT_EQ(got, args);
}

TEST(Process, StartFailuresNameThePath) {
  testing::TempDir dir;
  std::string plain = dir.Join("not-executable");
  ASSERT_TRUE(base::WriteFile(plain, "#!/bin/sh\n", 0644));
  struct Case {
    std::string path;
    std::string text;
    bool not_exist;
  } cases[] = {
      {dir.Join("missing"), "start " + dir.Join("missing") + ": no such file or directory", true},
      {plain, "start " + plain + ": permission denied", false},
      {dir.path(), "start " + dir.path() + ": permission denied", false},
      {"process_test_child", "start process_test_child: no such file or directory", true},
  };
  for (const auto& c : cases) {
    auto p = Process::Start({.Path = c.path});
    ASSERT_FALSE(p) << c.path;
    EXPECT_EQ(p.error().message(), c.text);
    EXPECT_EQ(base::Is(p.error(), base::kNotExist), c.not_exist) << c.path;
  }
  EXPECT_TRUE(testing::LiveChildren().empty());
}

TEST(Process, InheritsOnlyTheStandardStreams) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto p = MustStart({.Path = Child(), .Args = {"fds"}, .Stdout = Stdio::kPipe});
  ASSERT_TRUE(p);
  std::string out = ReadAll(*p->Stdout());
  p->Wait();
  ::close(leaky);
  EXPECT_EQ(out, "0\n1\n2\n");
}

TEST(Process, ChildGetsDefaultBrokenPipeSignal) {
  auto p = MustStart({.Path = Child(), .Args = {"sigpipe"}, .Stdout = Stdio::kPipe});
  ASSERT_TRUE(p);
  EXPECT_EQ(ReadAll(*p->Stdout()), "default\n");
  p->Wait();
}

TEST(Process, ExitStatusTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    int code;
    int sig;
  } cases[] = {
      {{"exit", "0"}, "exit status 0", 0, 0},
      {{"exit", "3"}, "exit status 3", 3, 0},
      {{"crash"}, "signal: aborted", -1, SIGABRT},
  };
  for (const auto& c : cases) {
    auto p = MustStart({.Path = Child(), .Args = c.args});
    ASSERT_TRUE(p);
    ExitStatus s = p->Wait();
    EXPECT_EQ(s.Code, c.code);
    EXPECT_EQ(s.Signal, c.sig);
    EXPECT_EQ(s.String().substr(0, c.text.size()), c.text);
    if (c.code == 0) {
      EXPECT_FALSE(s.Err());
    } else {
      ASSERT_TRUE(s.Err());
      EXPECT_TRUE(base::Is(*s.Err(), kExitError));
      ASSERT_NE(base::As<ExitDetail>(*s.Err()), nullptr);
      EXPECT_EQ(base::As<ExitDetail>(*s.Err())->status, s);
    }
    EXPECT_EQ(p->Wait(), s) << "a second wait gives the same status";
  }
}

TEST(Process, WaitForTimesOutThenKillEndsIt) {
  auto p = MustStart({.Path = Child(), .Args = {"sleep", "30"}});
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->WaitFor(100ms));
  ASSERT_TRUE(p->Kill());
  auto s = p->WaitFor(10s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->String(), "signal: killed");
  EXPECT_TRUE(p->Kill()) << "killing a reaped child is a no-op";
}

TEST(Process, ConcurrentWaitersAllSeeTheExit) {
  auto p = MustStart({.Path = Child(), .Args = {"sleep", "30"}});
  ASSERT_TRUE(p);
  std::vector<std::thread> waiters;
  std::mutex mu;
  std::vector<ExitStatus> seen;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      ExitStatus s = p->Wait();
      std::lock_guard lock(mu);
      seen.push_back(s);
    });
  }
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(p->Signal(SIGTERM));
  for (auto& t : waiters) t.join();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) EXPECT_EQ(s.String(), "signal: terminated");
}

TEST(Process, KillReachesTheWholeGroup) {
  auto p = MustStart({.Path = Child(), .Args = {"grandchild", "60"}, .Stdout = Stdio::kPipe});
  ASSERT_TRUE(p);
  char buf[32] = {};
  auto n = p->Stdout()->Read(buf, sizeof buf - 1);
  ASSERT_TRUE(n && *n > 0);
  pid_t grandchild = std::atoi(buf);
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(::getpgid(grandchild), p->Pid()) << "the child leads its own group";
  ASSERT_TRUE(p->Kill());
  p->Wait();
  EXPECT_TRUE(testing::WaitProcessGone(grandchild));
}

TEST(Process, DestroyingARunningProcessKillsAndReapsIt) {
  auto p = MustStart({.Path = Child(), .Args = {"sleep", "30"}});
  ASSERT_TRUE(p);
  pid_t pid = p->Pid();
  p.reset();
  EXPECT_TRUE(testing::ProcessGone(pid));
  EXPECT_TRUE(testing::LiveChildren().empty());
}

TEST(Process, ChildDiesWhenItsParentIsKilled) {
  // The parent starts its child from a thread that has ended by then.
  auto parent = MustStart({.Path = BinPath("process_test_parent"), .Args = {Child()}, .Stdout = Stdio::kPipe});
  ASSERT_TRUE(parent);
  char buf[32] = {};
  auto n = parent->Stdout()->Read(buf, sizeof buf - 1);
  ASSERT_TRUE(n && *n > 0) << "the parent did not start its child";
  pid_t child = std::atoi(buf);
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(testing::ProcessGone(child)) << "the child outlived the thread that started it";
  ASSERT_EQ(::kill(parent->Pid(), SIGKILL), 0);
  parent->Wait();
  EXPECT_TRUE(testing::WaitProcessGone(child));
}

TEST(Process, PipesCarryInputAndOutput) {
  auto p = MustStart({.Path = Child(), .Args = {"cat"}, .Stdin = Stdio::kPipe, .Stdout = Stdio::kPipe,
                      .Stderr = Stdio::kPipe});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Stdin()->Write("one\ntwo\n"));
  ASSERT_TRUE(p->Stdin()->Close());
  EXPECT_EQ(ReadAll(*p->Stdout()), "one\ntwo\n");
  EXPECT_EQ(ReadAll(*p->Stderr()), "cat done\n");
  EXPECT_TRUE(p->Wait().Success());
}

TEST(Process, WritingToAGoneChildIsAnErrorNotASignal) {
  auto p = MustStart({.Path = Child(), .Args = {"exit", "0"}, .Stdin = Stdio::kPipe});
  ASSERT_TRUE(p);
  p->Wait();
  auto w = p->Stdin()->Write(std::string(1 << 16, 'x'));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "write stdin: broken pipe");
}

TEST(Process, SinksReceiveAllOutputOfAQuickExit) {
  std::mutex mu;
  std::string out, err;
  auto p = MustStart({.Path = Child(),
                      .Args = {"flood", "300000"},
                      .StdoutSink = [&](std::string_view b) { std::lock_guard l(mu); out.append(b); },
                      .StderrSink = [&](std::string_view b) { std::lock_guard l(mu); err.append(b); }});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Wait().Success());
  std::lock_guard l(mu);
  EXPECT_EQ(out.size(), 300000u);
  EXPECT_EQ(err, "flood done\n");
}

TEST(Process, AGrandchildHoldingTheOutputDoesNotBlockWait) {
  std::mutex mu;
  std::string out;
  auto p = MustStart({.Path = Child(),
                      .Args = {"grandchild", "30", "exit"},
                      .StdoutSink = [&](std::string_view b) { std::lock_guard l(mu); out.append(b); }});
  ASSERT_TRUE(p);
  auto s = p->WaitFor(10s);
  ASSERT_TRUE(s) << "Wait hung on the grandchild's open pipe";
  std::lock_guard l(mu);
  pid_t grandchild = std::atoi(out.c_str());
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(testing::WaitProcessGone(grandchild));
}

TEST(Process, CancelWakesABlockedRead) {
  auto p = MustStart({.Path = Child(), .Args = {"sleep", "30"}, .Stdout = Stdio::kPipe});
  ASSERT_TRUE(p);
  auto pipe = p->Stdout();
  std::thread reader([&] {
    char buf[8];
    auto r = pipe->Read(buf, sizeof buf);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kFileClosed));
  });
  std::this_thread::sleep_for(50ms);
  pipe->Cancel();
  reader.join();
}

TEST(FreePort, GivesABindableLoopbackPort) {
  auto port = loopback::FreePort();
  ASSERT_TRUE(port) << port.error().message();
  ASSERT_GT(*port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "the port is still held";
  ::close(fd);
}

}  // namespace
}  // namespace quorlex::platform::process
