/*
 * Runs one recording, choosing between an external capture program, the built-in platform capture
 * and a mix of two sub-captures. The built-in way opens a stream on its own thread and polls it:
 * packets pass through the stream's converter into a framer, and finished chunks leave through
 * sendChunk, which reports the level and then queues them. The same loop fills gaps with silence
 * and replaces the stream when the device goes away or the default endpoint moves. The framer
 * outlives each stream, so bytes buffered before a reconnect still go out.
 */
#include "internal/audio/capture.h"

#include <thread>

#include <fmt/format.h>

#include "internal/audio/detail/front.h"
#include "internal/audio/detail/stream.h"
#include "internal/base/files.h"
#include "internal/permission/permission.h"
#include "internal/stt/pcm.h"

namespace quorlex::audio {

namespace wasapi = platform::wasapi;
using detail::wasapiStream;

namespace {

// One run of a capture; holds what the Part's package-level helpers share.
class captureRun {
 public:
  // Keeps a reference to the Capture and resolves its unset seams once. Afterwards env_ is only
  // read, so both sources of "both" can share one captureRun.
  explicit captureRun(const Capture& c) : c_(c) {
    env_.platform = c.Options.Platform ? c.Options.Platform : wasapi::DefaultPlatform();
    env_.microphoneDenied = c.Options.MicrophoneDenied ? c.Options.MicrophoneDenied
                                                       : std::function<bool()>(permission::MicrophoneDenied);
    env_.activationTimeout = c.Options.ActivationTimeout;
  }

  template <typename... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) const {
    // The text is built only when a Log is set.
    if (c_.Log) c_.Log(fmt::format(format, std::forward<Args>(args)...));
  }

  base::Result<void> run(const base::Context& ctx, const std::string& source, stt::ChunkChan& out,
                         const std::function<void(double)>& level) const;

 private:
  base::Result<void> runPlatform(const base::Context& ctx, const std::string& source, stt::ChunkChan& out,
                                 const std::function<void(double)>& level) const;
  base::Result<void> captureWASAPILoop(const base::Context& ctx, const std::string& source, stt::ChunkChan& out,
                                       const std::function<void(double)>& level) const;
  base::Result<std::unique_ptr<wasapiStream>> openWASAPIWithRetry(const base::Context& ctx,
                                                                  wasapi::DeviceEnumerator& enumerator,
                                                                  const std::string& source, int pid,
                                                                  int tries) const;

  const Capture& c_;
  detail::streamEnv env_;
};

// A directory counts as missing, so run reports it instead of trying to start it.
bool fileExists(const std::string& path) { return base::Exists(path) && !base::IsDir(path); }

// Sends a chunk with its level; the context's error when it ends first.
}  // namespace

namespace detail {

// Falls back to kCancelled so that the caller has an error to return even when Err() holds none.
base::Error contextError(const base::Context& ctx) { return ctx.Err().value_or(base::Error(base::kCancelled)); }

base::Result<void> sendChunk(const base::Context& ctx, stt::ChunkChan& out, stt::Chunk chunk,
                             const std::function<void(double)>& level) {
  // The level has to be taken before the move below, which may leave chunk empty.
  if (level) level(stt::LevelOf(chunk));
  switch (out.Send(std::move(chunk), ctx)) {
    case base::SendStatus::kSent:
      return {};
    case base::SendStatus::kClosed:
      return base::Fail("采集程序退出：the chunk queue was closed");
    default:
      return base::Fail(contextError(ctx));
  }
}

}  // namespace detail

namespace {

using detail::contextError;
using detail::sendChunk;

base::Result<void> captureRun::run(const base::Context& ctx, const std::string& source, stt::ChunkChan& out,
                                   const std::function<void(double)>& level) const {
  // An option that is set wins over the environment even when it is empty; an empty path selects
  // the built-in capture.
  std::string program = c_.Options.CaptureProgram ? *c_.Options.CaptureProgram : base::Getenv("QUORLEX_CAPTURE");
  if (program.empty()) return runPlatform(ctx, source, out, level);
  if (fileExists(program)) return detail::runHelper(ctx, c_, program, source, out, level);
  return base::Fail("QUORLEX_CAPTURE 指向的文件不存在：" + program);
}

base::Result<void> captureRun::runPlatform(const base::Context& ctx, const std::string& source, stt::ChunkChan& out,
                                           const std::function<void(double)>& level) const {
  if (source == "mic" && env_.microphoneDenied()) return base::Fail("采集程序退出：microphone permission denied");
  base::Result<void> result;
  // COM objects belong to the thread that made them: one thread for the whole capture.
  std::thread com([&] {
    wasapi::HRESULT hr = env_.platform->CoInitializeEx(wasapi::COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE means COM already runs on this thread in another mode and can be used.
    // That call took no reference, though, so CoUninitialize below is tied to success and not to
    // having got this far.
    if (wasapi::Failed(hr) && hr != wasapi::RPC_E_CHANGED_MODE) {
      result = base::Fail(fmt::format("启动采集程序失败：CoInitializeEx HRESULT {}", detail::hresultText(hr)));
      return;
    }
    // The enumerator and the stream are locals of this call, so they are released before COM is
    // uninitialized.
    result = captureWASAPILoop(ctx, source, out, level);
    if (wasapi::Succeeded(hr)) env_.platform->CoUninitialize();
  });
  // The join also makes the thread's write to result visible here; result must not be read
  // earlier.
  com.join();
  return result;
}

// Makes up to tries attempts, which must be at least 1 because the last error is read at the end.
// With a pid, process loopback comes first and the ordinary endpoint is the fallback within the
// same attempt.
base::Result<std::unique_ptr<wasapiStream>> captureRun::openWASAPIWithRetry(const base::Context& ctx,
                                                                            wasapi::DeviceEnumerator& enumerator,
                                                                            const std::string& source, int pid,
                                                                            int tries) const {
  std::optional<base::Error> last;
  for (int i = 1; i <= tries; ++i) {
    if (pid > 0) {
      auto s = detail::openProcessLoopback(env_, static_cast<uint32_t>(pid));
      if (s) {
        logf("STATUS: {}: capturing without pid {} (process loopback, {} Hz {} ch)", source, pid,
             (*s)->converter.format.sampleRate, (*s)->converter.format.channels);
        return s;
      }
      logf("STATUS: process loopback failed ({}); the dubbing may be heard by the recognizer", s.error().message());
      // pid is this call's own copy: the remaining attempts go straight to the endpoint, while a
      // later reopen passes the original pid and tries process loopback again.
      pid = 0;
    }
    auto s = detail::openWASAPIStream(env_, enumerator, source);
    if (s) {
      logf("STATUS: {}: capturing ({} Hz {} ch)", source, (*s)->converter.format.sampleRate,
           (*s)->converter.format.channels);
      return s;
    }
    last = s.error();
    // No wait follows the last attempt: 8 tries with 250 ms between them wait 7 times, 1.75 s in
    // all, plus the time the opens take.
    if (i < tries) {
      if (auto slept = base::SleepFor(ctx, c_.Options.RetryWait); !slept) return base::Fail(slept.error());
    }
  }
  return base::Fail(*last);
}

base::Result<void> captureRun::captureWASAPILoop(const base::Context& ctx, const std::string& source,
                                                 stt::ChunkChan& out, const std::function<void(double)>& level) const {
  const CaptureOptions& o = c_.Options;
  std::shared_ptr<wasapi::DeviceEnumerator> enumerator;
  if (wasapi::HRESULT hr = env_.platform->CreateDeviceEnumerator(&enumerator); wasapi::Failed(hr)) {
    return base::Fail(fmt::format("启动采集程序失败：MMDeviceEnumerator HRESULT {}", detail::hresultText(hr)));
  }
  int pid = 0;
  if (c_.ExcludePIDs && source == "system") {
    // Process loopback takes a single pid, so the last positive one wins: {120, 0, 450} gives 450.
    for (int p : c_.ExcludePIDs()) {
      if (p > 0) pid = p;
    }
  }
  auto opened = openWASAPIWithRetry(ctx, *enumerator, source, pid, 1);
  if (!opened) return base::Fail(opened.error());
  std::unique_ptr<wasapiStream> stream = std::move(*opened);
  // Refers to the pointer and not to the stream, so it closes whichever stream is current on
  // return. After a failed reopen that is the already closed one, which close() permits.
  struct closer {
    std::unique_ptr<wasapiStream>& s;
    ~closer() {
      if (s) s->close();
    }
  } closeAtEnd{stream};

  detail::chunkFramer framer;
  base::TimePoint lastChunk = base::Now();
  base::TimePoint lastCheck = base::Now();
  base::TimePoint tick = base::Now();
  auto send = [&](stt::Chunk chunk) {
    // Silent chunks pass through here too, so a long gap yields one about every PadAfter and not
    // one on each poll.
    lastChunk = base::Now();
    return sendChunk(ctx, out, std::move(chunk), level);
  };
  auto reopen = [&]() -> base::Result<void> {
    stream->close();
    auto s = openWASAPIWithRetry(ctx, *enumerator, source, pid, o.ReopenTries);
    if (!s) return base::Fail(s.error());
    stream = std::move(*s);
    return {};
  };

  for (;;) {
    // A ticker: a late pass is followed by one at once, then the rhythm again.
    tick += o.Poll;
    base::TimePoint now = base::Now();
    // With a 10 ms poll, a tick at 100 and a pass that ends at 125, the next tick would be 110; it
    // becomes 125, the wait is zero and the following tick is 135. Missed ticks are dropped, not
    // made up.
    if (tick < now) tick = now;
    if (ctx.Wait(tick - now)) return base::Fail(contextError(ctx));

    auto read = stream->readPackets(framer);
    if (!read && base::Is(read.error(), detail::kDeviceChanged)) {
      logf("STATUS: audio device invalidated, reconnecting ({})", source);
      if (auto r = reopen(); !r) return r;
      lastCheck = base::Now();
      continue;
    }
    if (!read) return base::Fail(read.error());
    while (auto chunk = framer.next()) {
      if (auto r = send(std::move(*chunk)); !r) return r;
    }
    // An output stream may deliver no packets while nothing plays, yet the reader still needs a
    // steady flow. The loop above left less than a chunk in the framer, so padding sends all of
    // it: 1000 buffered bytes go out with 2200 zeros.
    if (base::Now() - lastChunk >= o.PadAfter) {
      if (auto r = send(framer.padSilence()); !r) return r;
    }
    // A process loopback stream has role -1: it has no endpoint to compare, so it is left out of
    // this check.
    if (stream->role >= 0 && base::Now() - lastCheck >= o.EndpointCheck) {
      base::TimePoint checkStart = base::Now();
      auto id = detail::defaultEndpointID(*enumerator, stream->dataFlow, stream->role);
      // A failed or empty lookup keeps the current stream, which may still be delivering.
      if (id && !id->empty() && *id != stream->endpointID) {
        logf("STATUS: default audio endpoint switched, reconnecting ({})", source);
        if (auto r = reopen(); !r) return r;
      }
      lastCheck = checkStart;
    }
  }
}

}  // namespace

base::Result<void> Capture::Start(const base::Context& ctx, const std::string& source, stt::ChunkChan& out,
                                  std::function<void(double)> level) const {
  captureRun run(*this);
  if (source == "both") {
    // The sub-captures get no level callback, so a source's own level is not reported beside that
    // of the mix. The lambda refers to run, so mixBoth must be done with it before returning.
    detail::subCapture sub = [&run](const base::Context& c, const std::string& s, stt::ChunkChan& q) {
      return run.run(c, s, q, nullptr);
    };
    return detail::mixBoth(ctx, Options, sub, out, level);
  }
  return run.run(ctx, source, out, level);
}

}  // namespace quorlex::audio
