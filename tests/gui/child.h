// A child program for the X11 checks and the benchmark, over the process
// layer: its standard input as a pipe, its output read line by line with
// timeouts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/process/process.h"

namespace quorlex::platform::gui::testing {

class Child {
 public:
  // argv[0] is a program name on the search path or an absolute path.
  explicit Child(const std::vector<std::string>& argv);
  ~Child();  // waits a little for the child to end, then kills it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return proc_ != nullptr; }
  void Send(const std::string& line);
  // The next line of output, or nothing when none came in time (or the output ended).
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The next line that starts with prefix; other lines are skipped.
  std::optional<std::string> WaitFor(const std::string& prefix, std::chrono::milliseconds timeout);
  // The exit code, or nothing when the child has not ended in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  struct Lines {
    std::mutex mu;
    std::condition_variable cv;
    std::string partial;
    std::deque<std::string> lines;
    bool ended = false;
  };
  std::shared_ptr<Lines> out_ = std::make_shared<Lines>();
  std::shared_ptr<process::Process> proc_;
};

// Runs a program to its end and returns its standard output ("" on failure).
std::string RunCapture(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorlex::platform::gui::testing
