/*
 * Builds PCM test audio, runs an engine on a background thread and collects what it reports, so a
 * test can wait on events instead of sleeping. Feed fills the channel that EngineRun hands to
 * Start, and the engine's callbacks land in Recorder, whose mutex lets the test read while the
 * engine writes. ServerScript works through two files: the behaviour is written at construction,
 * before a server needs it, and the log is parsed afresh on each query. The channel and the
 * Recorder are held by reference and must outlive the EngineRun.
 */
#include "tests/stt/engine_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "internal/base/files.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/process.h"

namespace quorlex::stt::testing {
namespace process = platform::process;

// 16000 samples a second of 2 bytes each make 32 bytes per millisecond, so Silence(400) is 12800
// zero bytes.
std::vector<uint8_t> Silence(int ms) { return std::vector<uint8_t>(static_cast<size_t>(ms) * 32, 0); }

std::vector<uint8_t> Tone(int ms, int amplitude) {
  std::vector<uint8_t> out;
  for (int i = 0; i < ms * 16; ++i) {
    auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * i / 16000));
    // Low byte first: a sample of 4000 (0x0FA0) is stored as A0 0F.
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return out;
}

namespace {

bool RunTool(const std::string& name, std::vector<std::string> args) {
  std::string path = process::LookPath(name);
  if (path.empty()) return false;
  auto p = process::Process::Start({.Path = path, .Args = std::move(args)});
  return p && (*p)->Wait().Success();
}

}  // namespace

std::vector<uint8_t> Speech(const std::string& dir, const std::string& text) {
  std::string wav = base::JoinPath(dir, "speech.wav"), raw = base::JoinPath(dir, "speech.raw");
  // The || runs sox only after espeak-ng has exited successfully, since sox reads the WAV it
  // wrote.
  if (!RunTool("espeak-ng", {"-v", "en-us", "-s", "150", "-w", wav, text}) ||
      !RunTool("sox", {wav, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", raw})) {
    ADD_FAILURE() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
    return {};
  }
  auto data = base::ReadFile(raw);
  return data ? std::vector<uint8_t>(data->begin(), data->end()) : std::vector<uint8_t>{};
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void Feed(ChunkChan& chunks, const std::vector<uint8_t>& pcm) {
  // 3200 bytes are 100 ms of audio; the last chunk may be shorter, so 7000 bytes go out as 3200,
  // 3200 and 600.
  for (size_t off = 0; off < pcm.size(); off += 3200) {
    chunks.Send(Chunk(pcm.begin() + off, pcm.begin() + std::min(pcm.size(), off + 3200)));
  }
}

void Recorder::operator()(const Event& e) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(e);
  }
  cv_.notify_all();
}

void Recorder::Clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

std::vector<Event> Recorder::All() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> Recorder::Texts(Kind kind) const {
  std::vector<std::string> out;
  for (const auto& e : All()) {
    if (e.Kind == kind) out.push_back(e.Kind == KindError && e.Err ? e.Err->message() : e.Text);
  }
  return out;
}

// pred runs under mu_, so it must not call back into the Recorder. Events recorded before the call
// count too, unless Clear removed them.
bool Recorder::WaitFor(const std::function<bool(const Event&)>& pred, Millis timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_) {
      if (pred(e)) return true;
    }
    return false;
  });
}

bool Recorder::WaitForText(Kind kind, const std::string& text, Millis timeout) const {
  return WaitFor([&](const Event& e) { return e.Kind == kind && e.Text == text; }, timeout);
}

EngineRun::EngineRun(std::shared_ptr<Engine> engine, base::Context ctx, ChunkChan& chunks, Recorder& rec)
    : engine_(std::move(engine)) {
  // Started in the body, not the initialiser list, because finished_ and result_ are declared
  // after thread_ and the lambda writes both.
  thread_ = std::thread([this, ctx, &chunks, &rec] {
    result_ = engine_->Start(ctx, chunks, [&rec](const Event& e) { rec(e); });
    finished_.store(true);
  });
}

// Joining does not stop the engine: unless Start ends by itself, close the channel or cancel the
// context first.
EngineRun::~EngineRun() {
  if (thread_.joinable()) thread_.join();
}

base::Result<void> EngineRun::Wait() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

ServerScript::ServerScript(const std::string& dir, nlohmann::json behaviour)
    : model_(base::JoinPath(dir, "model.json")), log_(base::JoinPath(dir, "server.log")) {
  behaviour["log"] = log_;
  EXPECT_TRUE(base::WriteFile(model_, behaviour.dump()));
}

std::vector<nlohmann::json> ServerScript::Log(const std::string& ev) const {
  std::vector<nlohmann::json> out;
  auto text = base::ReadFile(log_);
  if (!text) return out;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that does not parse, such as one still being written, is
    // skipped.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && (ev.empty() || j.value("ev", "") == ev)) out.push_back(j);
  }
  return out;
}

std::optional<nlohmann::json> ServerScript::WaitFor(const std::string& ev, size_t count, Millis timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto found = Log(ev);
    // count is 1-based: 2 returns the second match, and 0 is not valid.
    if (found.size() >= count) return found[count - 1];
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(Millis(10));
  }
}

int ServerScript::ServerPid() const {
  auto starts = Log("start");
  return starts.empty() ? 0 : starts.back().value("pid", 0);
}

}  // namespace quorlex::stt::testing
