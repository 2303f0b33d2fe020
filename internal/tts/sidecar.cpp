#include "internal/tts/sidecar.h"

#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/lines.h"
#include "internal/base/select.h"
#include "internal/base/text.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/process.h"

namespace quorlex::tts {

namespace process = platform::process;

namespace {

constexpr const char* kProgramName = "QuorlexSpeak";
constexpr size_t kMaxEventLine = 4 << 20;
constexpr size_t kMaxStderrLine = 64 << 10;

// A message made from the sidecar's own "FAILED:" line, returned as it is.
inline constexpr base::ErrorKind kDescribedFailure{"described sidecar failure"};

std::string describeFailure(std::string_view text) {
  std::string t(text);
  if (t.starts_with("kokoro: ")) t.erase(0, 8);
  if (t.find("no active audio output device") != std::string::npos) return "未检测到可用的音频输出设备";
  if (t.starts_with("audio output:")) return "配音音频输出失败：" + base::TrimSpace(std::string_view(t).substr(13));
  if (t.starts_with("模型文件缺失：") || t.starts_with("模型加载失败：")) return t;
  return "配音程序退出：" + t;
}

// Hands each line of the stream to onLine until it ends; a line beyond the
// limit is reported and skipped so that the child never blocks on the pipe.
void forEachLine(const std::shared_ptr<process::ReadPipe>& pipe, size_t maxLine, const std::function<void()>& tooLong,
                 const std::function<void(const std::string&)>& onLine) {
  base::LineReader lines([pipe](char* buf, size_t n) { return pipe->Read(buf, n); }, maxLine);
  for (;;) {
    auto line = lines.ReadLine();
    if (!line) {
      if (!base::Is(line.error(), base::kLineTooLong)) return;
      if (tooLong) tooLong();
      lines.SkipLine();
      continue;
    }
    if (!*line) return;
    onLine(**line);
  }
}

std::string errText(const std::optional<base::Error>& err) { return err ? err->message() : "<nil>"; }

base::Result<std::string> helperPath() {
  if (auto env = base::LookupEnv("QUORLEX_SPEAK"); env && !env->empty()) {
    if (!process::FileExists(*env)) return base::Fail("QUORLEX_SPEAK 指向的文件不存在：" + *env);
    return *env;
  }
  process::ProgramSearch search;
  search.Name = kProgramName;
  // Beside Quorlex, its platform subfolders, then its "resources" folder.
  search.Places = {"", "linux-amd64", "linux", "windows-amd64", "resources/linux-amd64", "resources/linux",
                   "resources/windows-amd64"};
  search.UseSearchPath = false;
  std::string found = process::FindBundled(search);
  if (found.empty()) return base::Fail("找不到 QuorlexSpeak.exe：请重新安装应用或设置 QUORLEX_SPEAK");
  return found;
}

// Missing keys read as zero; a key of the wrong type makes the line unreadable.
std::optional<Event> parseEvent(const std::string& line) {
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Event ev;
  auto integer = [&](const char* key, int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
      out = it->get<int64_t>();
      return true;
    }
    return false;
  };
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("ev", ev.Kind) || !integer("id", ev.ID) || !integer("ms", ev.Ms) || !integer("chars", ev.Chars) ||
      !integer("total", ev.Total) || !text("msg", ev.Msg) || !integer("speakers", ev.Speakers)) {
    return std::nullopt;
  }
  return ev;
}

// One command line; keys other than "cmd" are left out when zero or empty,
// except "on" and "value", which the commands that carry them always send.
struct Command {
  std::string cmd;
  int64_t id = 0;
  std::string text;
  int64_t sid = 0;
  double rate = 0;
  std::optional<bool> on;
  std::optional<double> value;
};

// Whole numbers are written without a fraction, as the sidecar's own writer does.
nlohmann::ordered_json number(double d) {
  if (std::trunc(d) == d && std::fabs(d) < 1e15) return static_cast<int64_t>(d);
  return d;
}

base::Result<std::string> encode(const Command& c) {
  for (double d : {c.rate, c.value.value_or(0)}) {
    if (!std::isfinite(d)) return base::Fail("json: unsupported value: " + std::to_string(d));
  }
  nlohmann::ordered_json j;
  j["cmd"] = c.cmd;
  if (c.id) j["id"] = c.id;
  if (!c.text.empty()) j["text"] = c.text;
  if (c.sid) j["sid"] = c.sid;
  if (c.rate != 0) j["rate"] = number(c.rate);
  if (c.on) j["on"] = *c.on;
  if (c.value) j["value"] = number(*c.value);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

struct Sidecar::Core {
  std::shared_ptr<process::Process> cmd;
  std::shared_ptr<process::WritePipe> stdinPipe;
  std::mutex writeMu;
  EventFunc onEvent;  // used only by the standard-output reader
  base::LogFunc Log;
  StartOptions opts;

  std::mutex mu;
  base::Context done;
  base::CancelFunc closeDone;
  std::optional<base::Error> err;
  std::string failed;
  int speaker = 0;
  int speakers = 0;

  base::Context ready;
  base::CancelFunc closeReady;
  base::Context stderrEnded;
  base::CancelFunc closeStderrEnded;

  base::Result<void> send(const Command& c);
  void quitAndCloseInput();
  base::Timer armKill();
  void close();
  static void closeFromReader(const std::shared_ptr<Core>& core);
  void readStdout();
  void readStderr();
};

base::Result<void> Sidecar::Core::send(const Command& c) {
  auto line = encode(c);
  if (!line) return base::Fail(line.error());
  std::lock_guard lock(writeMu);
  if (done.IsDone()) {
    std::optional<base::Error> e;
    {
      std::lock_guard l(mu);
      e = err;
    }
    return base::Fail("配音程序已退出：" + errText(e));
  }
  return stdinPipe->Write(*line);
}

void Sidecar::Core::quitAndCloseInput() {
  (void)send({.cmd = "quit"});
  std::lock_guard lock(writeMu);
  (void)stdinPipe->Close();
}

// The kill is armed before "quit" is written: a sidecar that stopped reading
// its input could block that write (or one still pending) for ever, and the
// kill is what breaks the pipe and frees it.
base::Timer Sidecar::Core::armKill() {
  return base::AfterFunc(opts.CloseGrace, [cmd = cmd, done = done] {
    if (!done.IsDone()) (void)cmd->Kill();
  });
}

void Sidecar::Core::close() {
  base::Timer kill = armKill();
  quitAndCloseInput();
  done.Wait();
  kill.Stop();
}

// On a reader thread the end is reported by that very thread once its
// callback returns, so waiting for it there would never end: the kill after
// the grace period is left to a timer instead.
void Sidecar::Core::closeFromReader(const std::shared_ptr<Core>& core) {
  core->armKill();
  core->quitAndCloseInput();
}

void Sidecar::Core::readStdout() {
  forEachLine(
      cmd->Stdout(), kMaxEventLine, [this] { base::Log(Log, "bad event: line too long"); },
      [this](const std::string& line) {
        auto ev = parseEvent(line);
        if (!ev) {
          base::Log(Log, "bad event: " + line);
          return;
        }
        if (ev->Kind == "ready") {
          bool first = false;
          {
            std::lock_guard l(mu);
            if (!ready.IsDone()) {
              speakers = static_cast<int>(ev->Speakers);
              first = true;
            }
          }
          if (first) closeReady();
          return;
        }
        if (onEvent) onEvent(*ev);
      });
  // The callback may hold the owner of this sidecar; no events come any more.
  onEvent = nullptr;
  stderrEnded.Wait();
  process::ExitStatus status = cmd->Wait();
  {
    std::lock_guard l(mu);
    if (!status.Success() && !failed.empty()) {
      err = base::Error(failed, kDescribedFailure);
    } else {
      err = status.Err();
    }
  }
  closeDone();
}

void Sidecar::Core::readStderr() {
  forEachLine(cmd->Stderr(), kMaxStderrLine, nullptr, [this](const std::string& line) {
    std::string text = base::TrimSpace(line);
    if (text.empty()) return;
    base::Log(Log, text);
    if (text.starts_with("FAILED:")) {
      std::string message = describeFailure(base::TrimSpace(std::string_view(text).substr(7)));
      std::lock_guard l(mu);
      failed = std::move(message);
    }
  });
  closeStderrEnded();
}

base::Result<std::shared_ptr<Sidecar>> Start(const base::Context& ctx, EventFunc onEvent, base::LogFunc log,
                                             const Model& model, StartOptions options) {
  std::string dir = model.Installed();
  if (dir.empty()) return base::Fail("模型尚未下载：" + model.ID);
  auto path = helperPath();
  if (!path) return base::Fail(path.error());

  process::Options popts;
  popts.Path = *path;
  popts.Args = {"--model", dir, "--threads", "4"};
  popts.Stdin = process::Stdio::kPipe;
  popts.Stdout = process::Stdio::kPipe;
  popts.Stderr = process::Stdio::kPipe;
  auto cmd = process::Process::Start(std::move(popts));
  if (!cmd) return base::Fail(base::WithCause("启动配音程序失败：" + cmd.error().message(), cmd.error()));

  auto core = std::make_shared<Sidecar::Core>();
  core->cmd = *cmd;
  core->stdinPipe = (*cmd)->Stdin();
  core->onEvent = std::move(onEvent);
  core->Log = std::move(log);
  core->opts = options;
  std::tie(core->done, core->closeDone) = base::WithCancel(base::Context::Background());
  std::tie(core->ready, core->closeReady) = base::WithCancel(base::Context::Background());
  std::tie(core->stderrEnded, core->closeStderrEnded) = base::WithCancel(base::Context::Background());

  std::shared_ptr<Sidecar> sc(new Sidecar(core));
  sc->stderrReader_ = std::thread([core] { core->readStderr(); });
  sc->stdoutReader_ = std::thread([core] { core->readStdout(); });

  std::optional<base::Error> failure;
  base::Select()
      .Done(core->ready, [] {})
      .Done(core->done,
            [&] {
              auto e = sc->Err();
              // A described failure already says what happened.
              failure = e && base::Is(*e, kDescribedFailure) ? *e : base::Error("配音程序退出：" + errText(e));
            })
      .Done(ctx, [&] { failure = ctx.Err().value_or(base::Error(base::kCancelled)); })
      .After(options.ReadyTimeout, [&] { failure = base::Error("配音程序没有响应"); })
      .Wait();
  if (failure) {
    sc->Close();
    return base::Fail(*failure);
  }
  return sc;
}

Sidecar::~Sidecar() {
  Close();
  // The last owner may be dropped on a reader thread (inside a callback). The
  // readers wait for each other at the end, so then neither is joined: both
  // hold the core and end with the process.
  const auto self = std::this_thread::get_id();
  const bool onReader = self == stdoutReader_.get_id() || self == stderrReader_.get_id();
  for (std::thread* t : {&stdoutReader_, &stderrReader_}) {
    if (!t->joinable()) continue;
    if (onReader) {
      t->detach();
    } else {
      t->join();
    }
  }
}

void Sidecar::SetSpeaker(int speaker) {
  std::lock_guard l(core_->mu);
  core_->speaker = speaker;
}

int Sidecar::Speakers() {
  std::lock_guard l(core_->mu);
  return core_->speakers;
}

pid_t Sidecar::PID() const { return core_->cmd->Pid(); }

base::Context Sidecar::Done() const { return core_->done; }

std::optional<base::Error> Sidecar::Err() {
  std::lock_guard l(core_->mu);
  return core_->err;
}

base::Result<void> Sidecar::Speak(int64_t id, const std::string& text, double rate) {
  int speaker;
  {
    std::lock_guard l(core_->mu);
    speaker = core_->speaker;
  }
  return core_->send({.cmd = "speak", .id = id, .text = text, .sid = speaker, .rate = rate});
}

base::Result<void> Sidecar::Flush() { return core_->send({.cmd = "flush"}); }

base::Result<void> Sidecar::Mute(bool on) { return core_->send({.cmd = "mute", .on = on}); }

base::Result<void> Sidecar::Volume(double v) { return core_->send({.cmd = "volume", .value = v}); }

void Sidecar::Close() {
  const auto self = std::this_thread::get_id();
  if (self == stdoutReader_.get_id() || self == stderrReader_.get_id()) {
    Core::closeFromReader(core_);
    return;
  }
  core_->close();
}

}  // namespace quorlex::tts
