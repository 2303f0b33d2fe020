// Child processes that never outlive Quorlex.
//
// A program is started from an absolute path and an argument vector, never
// through a shell. Every child is forked from one long-lived spawner thread
// with a parent-death signal (SIGKILL), so it dies with Quorlex even when
// Quorlex itself is killed; it leads a process group of its own, so Kill
// reaches its children too; it inherits no descriptor but its three standard
// streams. "Hidden, without a console window" needs nothing on Linux.
//
// Ownership: a Process belongs to whoever started it. Destroying one that
// still runs kills its group and reaps it, so no child is left behind.
// Threading: every method may be called from any thread; Wait may be called
// by several threads at once and by each any number of times.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/platform/process/pipe.h"

namespace quorlex::platform::process {

// How the child ended.
struct ExitStatus {
  int Code = 0;    // the exit code; -1 when a signal ended it
  int Signal = 0;  // the signal that ended it, or 0
  bool CoreDumped = false;

  bool Success() const { return Signal == 0 && Code == 0; }
  // "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string String() const;
  // None for a clean exit; otherwise an error of kind kExitError whose text
  // is String() and which carries this status as its detail.
  std::optional<base::Error> Err() const;

  bool operator==(const ExitStatus&) const = default;
};

inline constexpr base::ErrorKind kExitError{"process exited with an error"};

struct ExitDetail : base::ErrorDetail {
  explicit ExitDetail(ExitStatus s) : status(s) {}
  ExitStatus status;
};

// What becomes of one standard stream of the child.
enum class Stdio {
  kNull,     // /dev/null
  kPipe,     // a pipe whose parent end the Process hands out
  kInherit,  // Quorlex's own stream
};

// Receives output copied from the child, on the Process's copier thread (one
// thread for both streams, so a sink is never called concurrently).
using OutputSink = std::function<void(std::string_view bytes)>;

struct Options {
  std::string Path;               // absolute path of the program
  std::vector<std::string> Args;  // arguments after argv[0] (which is Path)
  Stdio Stdin = Stdio::kNull;
  Stdio Stdout = Stdio::kNull;
  Stdio Stderr = Stdio::kNull;
  // A sink replaces the stream's setting: the output is read on a thread of
  // the Process until the child has ended and its output is drained.
  OutputSink StdoutSink;
  OutputSink StderrSink;
};

class Process {
 public:
  // Starts the program. A relative Path, a missing program or a failed exec
  // gives "start <path>: <reason>" (kNotExist when the file is missing).
  static base::Result<std::shared_ptr<Process>> Start(Options options);

  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }

  // The parent ends of streams set to kPipe; null otherwise.
  std::shared_ptr<WritePipe> Stdin() const { return stdin_; }
  std::shared_ptr<ReadPipe> Stdout() const { return stdout_; }
  std::shared_ptr<ReadPipe> Stderr() const { return stderr_; }

  // Sends a signal to the child's whole process group. Once the child has
  // been reaped this does nothing (its ids may belong to others by then).
  base::Result<void> Signal(int sig);
  base::Result<void> Kill();

  // Blocks until the child has ended, reaps it and waits for the output
  // copier to finish.
  ExitStatus Wait();
  // The same with a limit; nothing when the child still runs after it.
  std::optional<ExitStatus> WaitFor(base::Duration timeout);

 private:
  Process() = default;
  std::optional<ExitStatus> WaitUntil(std::optional<base::TimePoint> deadline);
  void CopyOutput(int out_fd, OutputSink out, int err_fd, OutputSink err);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::shared_ptr<WritePipe> stdin_;
  std::shared_ptr<ReadPipe> stdout_;
  std::shared_ptr<ReadPipe> stderr_;
  std::thread copier_;

  std::mutex mu_;  // guards status_ and the reaping
  std::optional<ExitStatus> status_;
};

// Ignores SIGPIPE for the whole process, so that writing to a child that has
// gone gives EPIPE instead of ending Quorlex. Start calls it; programs call
// it first thing in main as well.
void IgnoreBrokenPipe();

}  // namespace quorlex::platform::process
