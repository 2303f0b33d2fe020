/*
 * Runs the sidecar for a test and takes its output over two paths: standard error is appended to a
 * string under a mutex, while a reader thread cuts standard output into lines for a channel. That
 * channel closes when output ends, which is what lets NextLine and RestOfOutput finish. Wait joins
 * the reader, so lines collected after it are complete.
 */
#include "tests/speech_sidecar/speak_child.h"


#include <gtest/gtest.h>

#include "internal/base/lines.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quorlex::testing {

namespace process = platform::process;

SpeakChild::SpeakChild(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // The child inherits the environment; the extra entries hold around the start only.
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
  for (const auto& [k, v] : env) scoped.push_back(std::make_unique<ScopedEnv>(k, v));
  process::Options o;
  o.Path = BinPath("QuorlexSpeak");
  o.Args = std::move(args);
  o.Stdin = process::Stdio::kPipe;
  o.Stdout = process::Stdio::kPipe;
  o.StderrSink = [this](std::string_view bytes) {
    std::lock_guard l(mu_);
    stderr_ += bytes;
  };
  auto p = process::Process::Start(std::move(o));
  scoped.clear();
  if (!p) {
    ADD_FAILURE() << p.error().message();
    // proc_ stays null, so started() is the only call that tells a test about it before Send or
    // Wait would dereference it.
    return;
  }
  proc_ = *p;
  reader_ = std::thread([this, out = proc_->Stdout()] {
    base::LineReader r([out](char* buf, size_t n) { return out->Read(buf, n); }, 64 << 20);
    for (;;) {
      auto line = r.ReadLine();
      // Ends on a read error as well as on the end of output.
      if (!line || !*line) break;
      lines_.Send(std::move(**line));
    }
    lines_.Close();
  });
}

SpeakChild::~SpeakChild() {
  if (!proc_) return;
  // A test that stopped at a failed assertion may leave the child running.
  if (!proc_->WaitFor(std::chrono::milliseconds(0))) (void)proc_->Kill();
  proc_->Wait();
  if (reader_.joinable()) reader_.join();
}

void SpeakChild::Send(const std::string& bytes) {
  auto r = proc_->Stdin()->Write(bytes);
  EXPECT_TRUE(r.has_value()) << r.error().message();
}

void SpeakChild::CloseInput() { (void)proc_->Stdin()->Close(); }

std::optional<std::string> SpeakChild::NextLine(base::Duration timeout) { return lines_.RecvFor(timeout); }

process::ExitStatus SpeakChild::Wait() {
  auto status = proc_->Wait();
  if (reader_.joinable()) reader_.join();
  return status;
}

std::string SpeakChild::Stderr() {
  std::lock_guard l(mu_);
  return stderr_;
}

std::vector<std::string> SpeakChild::RestOfOutput() {
  std::vector<std::string> out;
  while (auto line = lines_.Recv()) out.push_back(std::move(*line));
  return out;
}

}  // namespace quorlex::testing
