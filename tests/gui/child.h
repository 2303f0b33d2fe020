// A child program for the X11 checks: started with argv (no shell), its
// standard input and output as pipes, read line by line with timeouts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorlex::platform::gui::testing {

class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();  // kills the child if it still runs, and reaps it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  void Send(const std::string& line);
  // The next line of output, or nothing when none came in time (or the output ended).
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The next line that starts with prefix; other lines are skipped.
  std::optional<std::string> WaitFor(const std::string& prefix, std::chrono::milliseconds timeout);
  // The exit status, or nothing when the child has not ended in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// Runs a program to its end and returns its standard output ("" on failure).
std::string RunCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorlex::platform::gui::testing
