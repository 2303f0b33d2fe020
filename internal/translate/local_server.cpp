/*
 * Runs a llama-server child process on demand and sends translations, chat and checks through it.
 * Each of these first calls ensureServer, which returns the address of a live process, waits for a
 * start in progress or performs the start itself. startServer launches the process and probes its
 * health address until it answers 200. mu_ guards the process record, its address, the start in
 * progress and the closed flag; it is never held while waiting for a process, a probe or another
 * caller.
 */
#include "internal/translate/local_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/select.h"
#include "internal/base/text.h"
#include "internal/platform/loopback/free_port.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/process.h"
#include "internal/translate/detail/local.h"

namespace quorlex::translate {
namespace {

namespace process = platform::process;

constexpr size_t kTailBytes = 8192;
constexpr std::string_view kServerName = "llama-server";

process::ProgramSearch serverSearch(process::ProgramSearch where) {
  where.Name = std::string(kServerName);
  where.Places = process::ServerPlaces();
  where.UseSearchPath = true;
  return where;
}

}  // namespace

namespace detail {

std::string bundledServer(process::ProgramSearch where) { return process::FindBundled(serverSearch(std::move(where))); }

// A configured path skips the search entirely. Otherwise the bundled program is preferred over one
// on the search path, and whichever was chosen must exist as a file.
base::Result<std::string> resolveLocalServer(std::string_view configured, process::ProgramSearch where) {
  std::string candidate = base::TrimSpace(configured);
  if (candidate.empty()) {
    where = serverSearch(std::move(where));
    candidate = process::FindBundled(where);
    if (candidate.empty()) candidate = process::LookPath(where.Name, where.SearchPath);
    if (candidate.empty()) return base::Fail("找不到 llama-server，请在设置里指定路径或重新安装 Quorlex");
  }
  if (!process::FileExists(candidate)) return base::Fail("llama-server 不存在：" + candidate);
  return candidate;
}

}  // namespace detail

int defaultLocalThreads() {
  // hardware_concurrency() may return 0 when the count is unknown, which becomes 2 here; 4 stays 4
  // and 16 becomes 6.
  int n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 2, 6);
}

base::Result<std::string> ResolveLocalServer(std::string_view configured) {
  return detail::resolveLocalServer(configured, {});
}

std::string BundledServer() { return detail::bundledServer({}); }

// The last bytes of the server's output; both streams write at once.
class LocalServer::tail {
 public:
  explicit tail(size_t max) : max_(max) {}
  void Write(std::string_view p) {
    std::lock_guard lk(mu_);
    // A write at least as large as the limit replaces everything, so the buffer never has to grow
    // to hold it.
    if (p.size() >= max_) {
      buf_.assign(p.substr(p.size() - max_));
      return;
    }
    buf_.append(p);
    // The oldest bytes go first: 8000 stored plus 500 new exceeds 8192 by 308, so the first 308
    // are erased.
    if (buf_.size() > max_) buf_.erase(0, buf_.size() - max_);
  }
  void Reset() {
    std::lock_guard lk(mu_);
    buf_.clear();
  }
  std::string String() const {
    std::lock_guard lk(mu_);
    return base::TrimSpace(buf_);
  }

 private:
  mutable std::mutex mu_;
  size_t max_;
  std::string buf_;
};

// One started process. Its watcher thread is the only writer of exitErr;
// whoever takes the record out of the server kills, waits and joins.
struct LocalServer::running {
  std::shared_ptr<process::Process> proc;
  base::Context done;
  base::CancelFunc raiseDone;
  base::TimePoint started;
  std::thread watcher;
  std::mutex mu;
  std::optional<base::Error> exitErr;

  std::optional<base::Error> ExitError() {
    std::lock_guard lk(mu);
    return exitErr;
  }
  void Stop() {
    (void)proc->Kill();
    // The watcher raises done after it has stored the exit error, so once this returns the process
    // has ended and its result is recorded. The join is needed because destroying a joinable
    // std::thread terminates the program.
    done.Wait();
    if (watcher.joinable()) watcher.join();
  }
};

// A start in progress; finish is called once outcome is set.
struct LocalServer::startAttempt {
  // Callers that find this attempt wait on done and then read outcome and starterGaveUp without a
  // lock. Both must therefore be set before finish is called and left alone afterwards.
  base::Context done;
  base::CancelFunc finish;
  std::optional<base::Result<std::string>> outcome;
  bool starterGaveUp = false;  // the starting caller's own token ended
};

std::shared_ptr<LocalServer> NewLocalServer(LocalConfig cfg) {
  return std::shared_ptr<LocalServer>(new LocalServer(std::move(cfg)));
}

LocalServer::LocalServer(LocalConfig cfg) : cfg_(std::move(cfg)), stderr_(std::make_shared<tail>(kTailBytes)) {
  if (cfg_.Threads <= 0) cfg_.Threads = defaultLocalThreads();
}

LocalServer::~LocalServer() { Close(); }

Profile LocalServer::profile(const std::string& baseURL, std::string_view background) const {
  return Profile{baseURL, "local", "", std::string(background)};
}

void LocalServer::Warm(const base::Context& ctx) { (void)ensureServer(ctx); }

base::Result<std::string> LocalServer::TranslateStream(const base::Context& ctx, std::string_view text,
                                                       std::string_view targetLanguage, std::string_view background,
                                                       std::span<const Turn> turns, const StreamFunc& onText) {
  auto url = ensureServer(ctx);
  if (!url) return base::Fail(url.error());
  return client_.TranslateStream(ctx, profile(*url, background), text, targetLanguage, turns, onText);
}

base::Result<std::string> LocalServer::Chat(const base::Context& ctx, std::string_view answerLanguage,
                                            std::string_view transcript, std::string_view background,
                                            std::span<const Message> history, std::string_view question) {
  auto url = ensureServer(ctx);
  if (!url) return base::Fail(url.error());
  return client_.Chat(ctx, profile(*url, background), answerLanguage, transcript, history, question);
}

base::Result<void> LocalServer::Check(const base::Context& ctx, std::string_view targetLanguage) {
  auto url = ensureServer(ctx);
  if (!url) return base::Fail(url.error());
  return client_.Check(ctx, profile(*url, ""), targetLanguage);
}

void LocalServer::Close() {
  {
    std::lock_guard lk(mu_);
    // Set before stopping, so that no later ensureServer call starts a new process. A start
    // already under way sees the flag before it publishes its process, or has its published
    // process stopped below.
    closed_ = true;
  }
  stopServer();
}

// Returns the address of a running server, starting one if needed. Concurrent callers share a
// single start, and the loop re-examines the state after every wait because it may have changed
// meanwhile.
base::Result<std::string> LocalServer::ensureServer(const base::Context& ctx) {
  for (;;) {
    std::unique_lock lk(mu_);
    if (closed_) return base::Fail(base::kCancelled);
    if (auto attempt = starting_) {
      lk.unlock();
      bool mine = false;
      base::Select().Done(attempt->done, [] {}).Done(ctx, [&] { mine = true; }).Wait();
      // If the attempt finished at the same moment as this caller's own token, the attempt's
      // outcome takes precedence.
      if (mine && !attempt->done.IsDone()) return base::Fail(*ctx.Err());
      // The same outcome for everyone who waited, unless the starter gave up
      // on its own account: then this caller tries with its own token.
      if (attempt->starterGaveUp) continue;
      if (!*attempt->outcome) return base::Fail(attempt->outcome->error());
      continue;  // ready: take the address as any later caller would
    }
    if (cmd_) {
      // starting_ was checked first, so a process still loading its model is not handed out here.
      // One that has exited since is cleaned up, and the next pass starts a replacement.
      if (!cmd_->done.IsDone()) return baseURL_;
      lk.unlock();
      stopServer();
      continue;
    }
    auto attempt = std::make_shared<startAttempt>();
    // Built on the background context, so a starter whose own token ends does not release the
    // waiters before the outcome is set.
    std::tie(attempt->done, attempt->finish) = base::WithCancel(base::Context::Background());
    starting_ = attempt;
    lk.unlock();

    auto result = startServer(ctx);

    lk.lock();
    attempt->outcome = result;
    // Lets waiters tell a failure that came with the starter's cancellation or deadline from one
    // that concerns them too, such as a missing model file.
    attempt->starterGaveUp = !result && ctx.IsDone();
    // Cleared before finish(), or a woken waiter could loop round and find the same finished
    // attempt again.
    starting_.reset();
    lk.unlock();
    attempt->finish();
    return result;
  }
}

base::Result<std::string> LocalServer::startServer(const base::Context& ctx) {
  // The model and program are checked before anything is launched, so a configuration mistake
  // gives its own message instead of an early exit or a timeout.
  if (base::IsBlank(cfg_.ModelPath)) return base::Fail("未选择本地翻译模型：请在设置里下载或选择 GGUF 模型");
  if (!base::Stat(cfg_.ModelPath)) return base::Fail("本地翻译模型文件不可用：" + cfg_.ModelPath);
  auto program = ResolveLocalServer(cfg_.ServerPath);
  if (!program) return base::Fail(program.error());
  auto port = platform::loopback::FreePort();
  if (!port) return base::Fail(port.error());

  // Start and exit errors quote this buffer, so it must hold output from the new process only.
  stderr_->Reset();
  // The sink shares ownership of the buffer, so output arriving late still has somewhere to go.
  auto sink = [out = stderr_](std::string_view bytes) { out->Write(bytes); };
  process::Options opts;
  opts.Path = *program;
  opts.Args = {"-m", cfg_.ModelPath, "-t", std::to_string(cfg_.Threads), "--ctx-size", "2048", "--parallel", "1",
               "--flash-attn", "on", "--cache-reuse", "64", "--n-predict", "256", "--reasoning-budget", "0",
               "--no-webui", "--host", "127.0.0.1", "--port", std::to_string(*port)};
  opts.StdoutSink = sink;
  opts.StderrSink = sink;
  auto proc = process::Process::Start(std::move(opts));
  if (!proc) return base::Fail(base::WithCause("启动 llama-server 失败：" + proc.error().message(), proc.error()));

  auto run = std::make_shared<running>();
  run->proc = *proc;
  run->started = base::Now();
  std::tie(run->done, run->raiseDone) = base::WithCancel(base::Context::Background());
  const std::string baseURL = fmt::format("http://127.0.0.1:{}/v1", *port);
  {
    std::unique_lock lk(mu_);
    // Checked under the same lock that publishes cmd_. If Close() came first, the process is
    // unknown to stopServer() and has no watcher yet, so it is killed and reaped here.
    if (closed_) {
      lk.unlock();
      (void)run->proc->Kill();
      run->proc->Wait();
      return base::Fail(base::kCancelled);
    }
    // Started before cmd_ is set and under the lock, so whoever takes the record finds a watcher
    // to join. The captured pointer keeps the record alive while the thread uses it.
    run->watcher = std::thread([run] {
      auto status = run->proc->Wait();
      {
        std::lock_guard lk(run->mu);
        run->exitErr = status.Err();
      }
      run->raiseDone();
    });
    cmd_ = run;
    baseURL_ = baseURL;
  }
  if (cfg_.Log) cfg_.Log(fmt::format("llama-server 启动中（pid {}）", run->proc->Pid()));

  platform::http::Request health;
  health.URL = fmt::format("http://127.0.0.1:{}/health", *port);
  const base::TimePoint deadline = base::Now() + cfg_.StartTimeout;
  base::TimePoint nextTick = base::Now() + cfg_.HealthInterval;
  for (;;) {
    enum { tick, cancelled, timedOut, exited } what = tick;
    // Waking at the earlier of the two times keeps the start timeout exact even when the probe
    // interval is longer than what remains.
    base::TimePoint wake = std::min(nextTick, deadline);
    base::Select()
        .Done(ctx, [&] { what = cancelled; })
        .Done(run->done, [&] { what = exited; })
        .After(std::max(base::Duration::zero(), wake - base::Now()), [&] {
          what = base::Now() >= deadline ? timedOut : tick;
        })
        .Wait();
    if (what == cancelled) {
      stopServer();
      return base::Fail(*ctx.Err());
    }
    if (what == timedOut) {
      stopServer();
      return base::Fail("llama-server 启动超时：" + stderr_->String());
    }
    if (what == exited) {
      // run is a separate reference, so the record remains usable after stopServer() has taken it
      // out of the server.
      auto err = run->ExitError();
      stopServer();
      return base::Fail(fmt::format("llama-server 提前退出：{} {}", base::Describe(err ? &*err : nullptr),
                                    stderr_->String()));
    }
    // Advances from the planned time, not from now. With a 200 ms interval and a probe that took
    // 500 ms, the next wait is cut to zero instead of adding a full interval.
    nextTick += cfg_.HealthInterval;
    bool ready = false;
    {
      // The probe ends with the caller's token or its own shorter limit. A refused connection or a
      // status other than 200 just means not ready yet, and the loop goes on.
      auto [reqCtx, cancel] = base::WithTimeout(ctx, cfg_.HealthRequestTimeout);
      if (auto resp = health_.Do(reqCtx, health)) ready = resp->StatusCode == 200;
      cancel();
    }
    if (ready) {
      auto load = std::chrono::round<std::chrono::milliseconds>(base::Now() - run->started);
      if (cfg_.Log) cfg_.Log(fmt::format("llama-server 已就绪（{}），加载耗时 {}", *port, base::FormatDuration(load)));
      return baseURL;
    }
  }
}

// Moving the record out under the lock gives it to exactly one caller, so a process is stopped and
// joined once. Others find nothing and return without waiting. Clearing the address in the same
// step keeps it from outliving its process.
void LocalServer::stopServer() {
  std::shared_ptr<running> run;
  {
    std::lock_guard lk(mu_);
    run = std::move(cmd_);
    cmd_.reset();
    baseURL_.clear();
  }
  if (run) run->Stop();
}

}  // namespace quorlex::translate
