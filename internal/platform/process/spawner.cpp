/*
 * Starts child programs by handing fork and exec to one long-lived thread and blocking the caller
 * until the outcome is known. Spawn queues a job for SpawnerThread; the job runs ForkExec, which
 * forks, and the child prepares itself in ChildAfterFork. Parent and child share a close-on-exec
 * pipe: an errno arriving on it means a step failed, while end of file without data is taken as a
 * completed exec. The result travels back through a variable captured by reference, which works
 * because Run does not return before the job is done.
 */
#include "internal/platform/process/spawner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace quorlex::platform::process::detail {
namespace {

class SpawnerThread {
 public:
  static SpawnerThread& Get() {
    // Never destroyed: its thread must outlive every child it forked.
    static SpawnerThread* instance = new SpawnerThread();
    return *instance;
  }

  // Must not be called from a job on the spawner thread itself: it would wait for a queue that its
  // own thread has to drain.
  void Run(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    auto done = job.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
    done.wait();
  }

 private:
  SpawnerThread() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs outside the lock, so other callers can queue while a fork is under way.
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> queue_;
};

// _exit skips the exit handlers and stdio buffers copied from the parent. ForkExec learns the
// cause from the pipe and discards the exit status.
[[noreturn]] void ChildFail(int err_fd, int step_errno) {
  [[maybe_unused]] ssize_t r = ::write(err_fd, &step_errno, sizeof step_errno);
  ::_exit(127);
}

// Only async-signal-safe calls from here until exec.
[[noreturn]] void ChildAfterFork(const char* path, char* const* argv, const int* stdio, int err_fd,
                                 pid_t parent) {
  if (::setpgid(0, 0) != 0) ChildFail(err_fd, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFail(err_fd, errno);
  // The parent may have died before the signal was armed.
  if (::getppid() != parent) ::_exit(127);

  // Ignored signals and the blocked mask survive exec; the program gets the defaults.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  for (int target = 0; target < 3; ++target) {
    int fd = stdio[target];
    // dup2 leaves close-on-exec off on the copy but does nothing when both numbers are equal, so
    // in that case the flag is cleared by hand.
    if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) ChildFail(err_fd, errno);
    } else if (::dup2(fd, target) < 0) {
      ChildFail(err_fd, errno);
    }
  }
  // Nothing else crosses exec, whatever the rest of Quorlex has opened.
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      if (fd != err_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::execve(path, argv, environ);
  ChildFail(err_fd, errno);
}

Spawned ForkExec(const SpawnRequest& req) {
  // Built before the fork, because allocating in the child could block on a heap lock that another
  // thread held at that moment.
  std::vector<char*> argv;
  argv.reserve(req.argv.size() + 1);
  for (const auto& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {.err = errno};
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return {.err = e};
  }
  if (pid == 0) ChildAfterFork(req.path.c_str(), argv.data(), req.stdio, err_pipe[1], parent);

  ::close(err_pipe[1]);
  int child_errno = 0;
  ssize_t got;
  // The write end had to be closed first: while the parent held it, a successful exec would not
  // produce end of file.
  do {
    got = ::read(err_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  // If execve fails with ENOENT (2), the child writes those four bytes, the read returns 4, and
  // the caller gets err 2 once the child is reaped.
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {.err = child_errno};
  }
  // The child cannot be reaped by anyone else before this, so the pid is still its own.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without a pidfd the child is given up. The negative pid kills the whole group made by setpgid,
  // and waitpid then removes the zombie.
  if (pidfd < 0) {
    int e = errno;
    ::kill(-pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {.err = e};
  }
  return {.pid = pid, .pidfd = pidfd};
}

}  // namespace

Spawned Spawn(const SpawnRequest& request) {
  Spawned result;
  SpawnerThread::Get().Run([&] { result = ForkExec(request); });
  return result;
}

}  // namespace quorlex::platform::process::detail
