// QuorlexSpeak as a child of the test: commands go to its standard input,
// its event lines arrive on a channel, its standard error is collected.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/chan.h"
#include "internal/platform/process/process.h"

namespace quorlex::testing {

class SpeakChild {
 public:
  // Starts the built QuorlexSpeak with args; env entries are set for the child only.
  explicit SpeakChild(std::vector<std::string> args, std::map<std::string, std::string> env = {});
  ~SpeakChild();

  bool started() const { return proc_ != nullptr; }
  void Send(const std::string& bytes);
  void CloseInput();
  // The next event line, or nullopt when none came in time or output ended.
  std::optional<std::string> NextLine(base::Duration timeout = std::chrono::seconds(20));
  // Waits for the end and returns the exit status; all output has been read then.
  platform::process::ExitStatus Wait();
  std::string Stderr();
  // Every line read so far and the rest until the end of output.
  std::vector<std::string> RestOfOutput();
  pid_t Pid() const { return proc_ ? proc_->Pid() : -1; }

 private:
  std::shared_ptr<platform::process::Process> proc_;
  base::Chan<std::string> lines_{100000};
  std::thread reader_;
  std::mutex mu_;
  std::string stderr_;
};

}  // namespace quorlex::testing
