/*
 * Starts a child with its standard streams connected, signals its group and collects its exit
 * status. Start prepares one descriptor per stream, passes the child's ends to detail::Spawn and
 * moves the parent's ends into pipe objects or a copier thread. The pidfd becomes readable when
 * the child ends, which wakes both CopyOutput and WaitUntil. Reaping and status_ share mu_, so
 * Signal can tell whether the pid still belongs to the child.
 */
#include "internal/platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/platform/process/spawner.h"

namespace quorlex::platform::process {

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

std::string ExitStatus::String() const {
  if (Signal == 0) return fmt::format("exit status {}", Code);
  std::string name = ::strsignal(Signal);
  // strsignal capitalises its text: signal 9 comes as "Killed" and ends up as "signal: killed".
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  std::string text = "signal: " + name;
  if (CoreDumped) text += " (core dumped)";
  return text;
}

std::optional<base::Error> ExitStatus::Err() const {
  if (Success()) return std::nullopt;
  return base::Error(String(), kExitError).WithDetail(std::make_shared<ExitDetail>(*this));
}

namespace {

// Closes the descriptors it holds unless released.
struct FdSet {
  // Clearing this list is how the descriptors are released; until then an early return from Start
  // closes them through the destructor.
  std::vector<int> fds;
  int Add(int fd) {
    fds.push_back(fd);
    return fd;
  }
  ~FdSet() {
    for (int fd : fds) ::close(fd);
  }
};

base::Error StartError(const std::string& path, int err) { return base::OSError("start", path, err); }

// si_status holds the exit code after a normal exit and the signal number otherwise: exit(3) gives
// Code 3 and Signal 0, a SIGKILL gives Code -1 and Signal 9.
ExitStatus FromSiginfo(const siginfo_t& info) {
  ExitStatus s;
  switch (info.si_code) {
    case CLD_EXITED:
      s.Code = info.si_status;
      break;
    case CLD_DUMPED:
      s.CoreDumped = true;
      [[fallthrough]];
    default:
      s.Code = -1;
      s.Signal = info.si_status;
  }
  return s;
}

}  // namespace

base::Result<std::shared_ptr<Process>> Process::Start(Options options) {
  IgnoreBrokenPipe();
  if (!base::IsAbsPath(options.Path)) return base::Fail(StartError(options.Path, ENOENT));

  // The child's ends are closed here in any case; the parent's ends move
  // into the Process on success.
  FdSet child_ends;
  FdSet parent_ends;
  detail::SpawnRequest req;
  req.path = options.Path;
  req.argv.push_back(options.Path);
  for (auto& a : options.Args) req.argv.push_back(std::move(a));

  int parent_fd[3] = {-1, -1, -1};
  Stdio modes[3] = {options.Stdin, options.StdoutSink ? Stdio::kPipe : options.Stdout,
                    options.StderrSink ? Stdio::kPipe : options.Stderr};
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case Stdio::kInherit:
        req.stdio[i] = i;
        break;
      case Stdio::kNull: {
        int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) return base::Fail(StartError(options.Path, errno));
        req.stdio[i] = child_ends.Add(fd);
        break;
      }
      case Stdio::kPipe: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return base::Fail(StartError(options.Path, errno));
        // The child reads stream 0 and writes the other two, so the pipe's ends swap roles for
        // stdin.
        int child = i == 0 ? p[0] : p[1];
        int parent = i == 0 ? p[1] : p[0];
        req.stdio[i] = child_ends.Add(child);
        parent_fd[i] = parent_ends.Add(parent);
        break;
      }
    }
  }

  detail::Spawned spawned = detail::Spawn(req);
  if (spawned.pid < 0) return base::Fail(StartError(options.Path, spawned.err));

  std::shared_ptr<Process> p(new Process());
  p->pid_ = spawned.pid;
  p->pidfd_ = spawned.pidfd;
  // Otherwise the FdSet would close these descriptors when Start returns, while the pipes and the
  // copier still use them.
  parent_ends.fds.clear();  // owned below
  if (parent_fd[0] >= 0) p->stdin_ = std::make_shared<WritePipe>(parent_fd[0], "stdin");
  int out_copy = -1, err_copy = -1;
  if (options.StdoutSink) {
    out_copy = parent_fd[1];
  } else if (parent_fd[1] >= 0) {
    p->stdout_ = std::make_shared<ReadPipe>(parent_fd[1], "stdout");
  }
  if (options.StderrSink) {
    err_copy = parent_fd[2];
  } else if (parent_fd[2] >= 0) {
    p->stderr_ = std::make_shared<ReadPipe>(parent_fd[2], "stderr");
  }
  if (out_copy >= 0 || err_copy >= 0) {
    // The thread holds a plain pointer, since a shared one would keep the Process alive by itself.
    // The destructor joins the thread before the members go away.
    p->copier_ = std::thread([raw = p.get(), out_copy, out = std::move(options.StdoutSink), err_copy,
                              err = std::move(options.StderrSink)]() mutable {
      raw->CopyOutput(out_copy, std::move(out), err_copy, std::move(err));
    });
  }
  return p;
}

// Runs until both streams are at their end, or the child has ended and what
// it wrote is drained (a grandchild holding the pipe open cannot keep Wait
// from returning).
void Process::CopyOutput(int out_fd, OutputSink out, int err_fd, OutputSink err) {
  int fds[2] = {out_fd, err_fd};
  OutputSink* sinks[2] = {&out, &err};
  char buf[16384];
  bool exited = false;
  // True while data came; false at EAGAIN or once the stream is closed.
  auto read_one = [&](int i) {
    for (;;) {
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        (*sinks[i])(std::string_view(buf, static_cast<size_t>(n)));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      ::close(fds[i]);
      // poll skips negative descriptors, so a finished stream stays quiet while the other goes on,
      // and the outer loop ends when both are -1.
      fds[i] = -1;
      return false;
    }
  };
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (exited) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0) continue;
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        while (fds[i] >= 0 && read_one(i)) {
        }
        // Still open after the drain means another process holds the write end, so the end of the
        // stream may be far off.
        if (fds[i] >= 0) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
      break;
    }
    pollfd pfd[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {pidfd_, POLLIN, 0}};
    if (::poll(pfd, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up without data must lead to the read that
      // returns 0 and closes the stream. One read per poll keeps a blocking descriptor from
      // stalling the loop.
      if (fds[i] >= 0 && pfd[i].revents != 0) read_one(i);
    }
    // Only noted here; the next round drains what the child left in the pipes.
    if (pfd[2].revents != 0) exited = true;
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

base::Result<void> Process::Signal(int sig) {
  std::lock_guard lock(mu_);
  // WaitUntil reaps under the same lock, so past this test the pid cannot pass to another process
  // before the kill.
  if (status_) return {};
  // Unreaped, the child keeps its pid and so its group id.
  if (::kill(-pid_, sig) != 0 && errno != ESRCH) return base::Fail(base::OSError("kill", "", errno));
  return {};
}

base::Result<void> Process::Kill() { return Signal(SIGKILL); }

ExitStatus Process::Wait() { return *WaitUntil(std::nullopt); }

std::optional<ExitStatus> Process::WaitFor(base::Duration timeout) { return WaitUntil(base::Now() + timeout); }

std::optional<ExitStatus> Process::WaitUntil(std::optional<base::TimePoint> deadline) {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (status_) return status_;
    }
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so that 0.4 ms left sleeps for 1 ms instead of polling with 0 and giving up
      // early. A deadline already past becomes 0, which still checks the child once.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::Now()).count();
      timeout_ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, 1 << 30)));
    }
    pollfd pfd{pidfd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return std::nullopt;

    std::lock_guard lock(mu_);
    // Several waiters wake on the same pidfd; the first one here reaps, and the others take its
    // result.
    if (status_) return status_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      // Reaped behind our back: nothing more can be learnt.
      status_ = ExitStatus{.Code = -1};
    } else if (info.si_pid == 0) {
      continue;
    } else {
      status_ = FromSiginfo(info);
    }
    // Joined while mu_ is held, so other waiters see status_ only after the sinks have received
    // their last bytes.
    if (copier_.joinable()) copier_.join();
    return status_;
  }
}

Process::~Process() {
  bool running;
  {
    std::lock_guard lock(mu_);
    running = !status_;
  }
  if (running) {
    (void)Kill();
    // The kill alone would leave a zombie; this reaps the child and joins the copier.
    Wait();
  }
  if (copier_.joinable()) copier_.join();
  // Closed last, because the copier and Wait both poll it.
  if (pidfd_ >= 0) ::close(pidfd_);
}

}  // namespace quorlex::platform::process
