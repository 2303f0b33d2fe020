/*
 * Starts a program through the process layer and turns its output into lines that callers take
 * with a time limit. The output sink collects bytes under a lock and queues complete lines, while
 * ReadLine takes them from the queue and notes when the program has ended. WaitFor and RunCapture
 * are loops over ReadLine, so a line taken by one caller is gone for the others.
 */
#include "tests/gui/child.h"

#include "internal/platform/process/lookup.h"

namespace quorlex::platform::gui::testing {

// With an empty argv or a failed start proc_ stays null, which Started reports and the other
// methods check.
Child::Child(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  process::Options o;
  o.Path = argv[0].starts_with('/') ? argv[0] : process::LookPath(argv[0]);
  o.Args.assign(argv.begin() + 1, argv.end());
  o.Stdin = process::Stdio::kPipe;
  o.Stderr = process::Stdio::kInherit;
  // The sink holds its own share of the buffer, so it stays valid even if a call comes after the
  // Child is gone.
  o.StdoutSink = [out = out_](std::string_view bytes) {
    std::lock_guard lock(out->mu);
    out->partial.append(bytes);
    // One chunk may hold several lines or none: "ab\ncd" queues "ab" and leaves "cd" for the next
    // chunk to complete.
    for (size_t nl; (nl = out->partial.find('\n')) != std::string::npos;) {
      out->lines.push_back(out->partial.substr(0, nl));
      out->partial.erase(0, nl + 1);
    }
    out->cv.notify_all();
  };
  auto p = process::Process::Start(std::move(o));
  if (p) proc_ = *p;
}

Child::~Child() {
  if (!proc_) return;
  // Closing the input lets a child that reads to the end of it finish by itself before the kill.
  if (auto in = proc_->Stdin()) (void)in->Close();
  if (!proc_->WaitFor(std::chrono::seconds(3))) (void)proc_->Kill();
  proc_->Wait();
}

void Child::Send(const std::string& line) {
  if (proc_ && proc_->Stdin()) (void)proc_->Stdin()->Write(line + "\n");
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(out_->mu);
  while (out_->lines.empty() && !out_->ended && std::chrono::steady_clock::now() < deadline) {
    // Waits in short steps because the sink does not signal the end of the output.
    out_->cv.wait_for(lock, std::chrono::milliseconds(20));
    if (out_->lines.empty() && proc_) {
      // Once the child has ended (and its output is drained) no line will come.
      lock.unlock();
      // Asked without the lock, so that the sink can deliver output meanwhile.
      bool ended = proc_->WaitFor(std::chrono::milliseconds(0)).has_value();
      lock.lock();
      if (ended) out_->ended = true;
    }
  }
  if (out_->lines.empty()) {
    // After the end, a last line without a line break is handed out once; on a timeout it stays,
    // as more may follow.
    if (!out_->ended || out_->partial.empty()) return std::nullopt;
    return std::exchange(out_->partial, {});
  }
  std::string line = std::move(out_->lines.front());
  out_->lines.pop_front();
  return line;
}

std::optional<std::string> Child::WaitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The time left shrinks with each skipped line, so a talkative child cannot stretch the
    // timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = ReadLine(left);
    if (!line) return std::nullopt;
    if (line->starts_with(prefix)) return line;
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (!proc_) return std::nullopt;
  auto st = proc_->WaitFor(timeout);
  if (!st) return std::nullopt;
  // Follows the shell convention: a child ended by signal 9 gives 137.
  return st->Signal ? 128 + st->Signal : st->Code;
}

std::string RunCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  Child c(argv);
  if (!c.Started()) return "";
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Past the deadline the timeout turns negative; ReadLine then skips its wait but still hands out
  // queued lines.
  while (auto line = c.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    out += *line + "\n";
  }
  return out;
}

}  // namespace quorlex::platform::gui::testing
