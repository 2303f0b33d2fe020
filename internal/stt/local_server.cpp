/*
 * Finds the recognition server programs and runs one as a child process on a free loopback port.
 * start launches it, leaves a waiter thread to record its exit, and polls its health address until
 * it answers, exits, times out or the caller cancels. The waiter announces the exit through a
 * token, which start, stop and the users of done() watch. The mutex guards the process, token,
 * exit error and thread handle, and stop must run before the next start.
 */
#include "internal/stt/local_server.h"

#include <fmt/format.h>

#include "internal/base/select.h"
#include "internal/base/text.h"
#include "internal/platform/http/http.h"
#include "internal/platform/loopback/free_port.h"
#include "internal/platform/process/lookup.h"

namespace quorlex::stt {
namespace process = platform::process;

namespace {

constexpr const char* kWhisperProgram = "whisper-server";
constexpr const char* kLlamaProgram = "llama-server";

process::ProgramSearch searchFor(const char* name, std::string configured, const serverLookup& where) {
  return {.Configured = std::move(configured),
          .Name = name,
          .Places = process::ServerPlaces(),
          .ProgramDir = where.programDir,
          .SearchPath = where.searchPath};
}

// An empty choice means no candidate was found; the existence check then catches a chosen path
// that has no file behind it.
base::Result<std::string> resolve(const process::ProgramSearch& search, const char* notFound, const char* name) {
  std::string path = process::ChooseProgram(search);
  if (path.empty()) return base::Fail(notFound);
  if (!process::FileExists(path)) return base::Fail(fmt::format("{} 不存在：{}", name, path));
  return path;
}

}  // namespace

std::string BundledServer() { return process::FindBundled(searchFor(kWhisperProgram, "", {})); }
std::string BundledLlamaServer() { return process::FindBundled(searchFor(kLlamaProgram, "", {})); }

base::Result<std::string> resolveWhisperServer(const std::string& configured, const serverLookup& where) {
  return resolve(searchFor(kWhisperProgram, configured, where),
                 "找不到 whisper-server，请在设置里指定路径或先安装 whisper.cpp", kWhisperProgram);
}

base::Result<std::string> resolveLlamaServer(std::string_view configured, const serverLookup& where) {
  // Unlike the Whisper path, this one is trimmed, so a setting of blanks counts as not configured.
  return resolve(searchFor(kLlamaProgram, base::TrimSpace(configured), where),
                 "找不到 llama-server，请在设置里指定路径或重新安装 Quorlex", kLlamaProgram);
}

base::Result<std::string> ResolveLlamaServer(std::string_view configured) { return resolveLlamaServer(configured, {}); }

base::Result<std::string> localServer::start(const base::Context& ctx, const serverStart& s) {
  auto port = platform::loopback::FreePort();
  if (!port) return base::Fail(port.error());
  std::vector<std::string> args = s.args;
  // The port goes last, so s.args must end with the option that takes it.
  args.push_back(std::to_string(*port));
  // Both output streams share one tail buffer, which the early-exit and timeout errors quote.
  auto sink = [tail = stderr_](std::string_view b) { tail->Write(b); };
  auto started = process::Process::Start({.Path = s.program, .Args = std::move(args), .StdoutSink = sink, .StderrSink = sink});
  if (!started) {
    return base::Fail(base::WithCause(fmt::format("启动 {} 失败：{}", s.name, started.error().message()), started.error()));
  }
  auto begun = base::Now();
  std::shared_ptr<process::Process> cmd = *started;
  base::Context cmdDone;
  {
    std::lock_guard lock(mu_);
    cmd_ = cmd;
    auto [signal, raise] = base::WithCancel(base::Context::Background());
    cmdDone_ = cmdDone = signal;
    raiseDone_ = raise;
    cmdErr_.reset();
    // Assigning to a thread that is still joinable would terminate the program, so an earlier
    // waiter must have been joined by stop(). The exit error is stored before the token is raised,
    // so whoever the token wakes can already read it.
    waiter_ = std::thread([this, cmd, raise] {
      auto err = cmd->Wait().Err();
      {
        std::lock_guard lock(mu_);
        cmdErr_ = err;
      }
      raise();
    });
  }
  base::Log(s.log, fmt::format("{} 启动中（pid {}）", s.logName, cmd->Pid()));

  std::string baseURL = fmt::format("http://127.0.0.1:{}", *port);
  platform::http::Client health{.Timeout = s.timing.healthTimeout};
  auto deadline = begun + s.timing.startLimit;
  for (;;) {
    enum { kPoll, kCancelled, kExited, kTimedOut } next = kPoll;
    // The wait is cut to the time left and never negative: with a poll of 200 ms and 50 ms left it
    // lasts 50 ms. A health request that outlasts the deadline makes the next wait zero, which
    // then ends in kTimedOut.
    base::Duration wait = std::min<base::Duration>(s.timing.healthPoll, std::max<base::Duration>(deadline - base::Now(), {}));
    base::Select()
        .Done(ctx, [&] { next = kCancelled; })
        .Done(cmdDone, [&] { next = kExited; })
        .After(wait, [&] { next = base::Now() >= deadline ? kTimedOut : kPoll; })
        .Wait();
    if (next == kCancelled) {
      stop();
      return base::Fail(*ctx.Err());
    }
    if (next == kExited) {
      auto exitErr = exitError();
      std::string tail = stderr_->String();
      stop();
      return base::Fail(fmt::format("{} 提前退出：{} {}", s.name, base::Describe(exitErr ? &*exitErr : nullptr), tail));
    }
    if (next == kTimedOut) {
      // Copied before stop(), so the error shows the output up to the timeout.
      std::string tail = stderr_->String();
      stop();
      return base::Fail(fmt::format("{} 启动超时：{}", s.name, tail));
    }
    // A failed request or another status is normal while the model loads and just leads to the
    // next poll.
    auto resp = health.Do(ctx, {.Method = "GET", .URL = baseURL + "/health"});
    if (resp && resp->StatusCode == 200) {
      resp->Close();
      auto took = std::chrono::round<std::chrono::milliseconds>(base::Now() - begun);
      base::Log(s.log, fmt::format("{} 已就绪（{}），加载耗时 {}", s.logName, *port, base::FormatDuration(took)));
      return baseURL;
    }
  }
}

// Takes the state out under the lock but waits without it, because the waiter needs mu_ to store
// the exit error and joining it with the lock held would deadlock. A repeated call finds no
// process and returns at once.
void localServer::stop() {
  std::shared_ptr<process::Process> cmd;
  base::Context done;
  std::thread waiter;
  {
    std::lock_guard lock(mu_);
    cmd = std::move(cmd_);
    cmd_.reset();
    done = cmdDone_;
    cmdDone_ = base::Context();
    waiter = std::move(waiter_);
  }
  if (!cmd) return;
  (void)cmd->Kill();
  done.Wait();
  if (waiter.joinable()) waiter.join();
}

// Before the first start and after stop() this is a blank token, not one of a finished process.
base::Context localServer::done() const {
  std::lock_guard lock(mu_);
  return cmdDone_;
}

// Empty while the process runs or if its wait gave no error; the value outlasts stop() and is
// cleared by the next start.
std::optional<base::Error> localServer::exitError() const {
  std::lock_guard lock(mu_);
  return cmdErr_;
}

}  // namespace quorlex::stt
