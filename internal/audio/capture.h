// The capture of one recording: system audio, the microphone or both, as
// 16 kHz mono s16le chunks of 100 ms, through the built-in capture (the
// audio platform, with reconnects) or an external capture program named by
// QUORLEX_CAPTURE.
//
// Threading: Start blocks on the caller's task and may run more than once,
// also at the same time (a source switch); every task it starts ends before
// it returns. Log, ExcludePIDs and the level callback are called on capture
// tasks. Ownership: the Capture must outlive its running Starts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/wasapi/platform.h"
#include "internal/stt/engine.h"

namespace quorlex::audio {

// Timings and seams; the defaults are the product's.
struct CaptureOptions {
  // Null: the process-wide PulseAudio platform.
  std::shared_ptr<platform::wasapi::Platform> Platform;
  // Null: the system's microphone permission.
  std::function<bool()> MicrophoneDenied;
  // Nothing: read QUORLEX_CAPTURE from the environment.
  std::optional<std::string> CaptureProgram;

  base::Duration Poll = base::milliseconds(10);
  // A silent chunk goes out when none went for this long.
  base::Duration PadAfter = base::milliseconds(110);
  base::Duration EndpointCheck = base::milliseconds(500);
  base::Duration RetryWait = base::milliseconds(250);
  int ReopenTries = 8;
  base::Duration ActivationTimeout = base::seconds(5);
  // "both": the mixing tick, and how much longer than a tick a source may
  // stay quiet before the other goes out alone.
  base::Duration MixTick = base::milliseconds(100);
  base::Duration QuietMargin = base::milliseconds(60);
};

class Capture {
 public:
  // Receives every log line ("STATUS: ...", the capture program's error
  // lines), without a trailing newline. May be empty.
  std::function<void(std::string_view)> Log;
  // The processes whose sound must not be captured; may be empty.
  std::function<std::vector<int>()> ExcludePIDs;
  CaptureOptions Options;

  // Captures source ("system", "mic" or "both") into out until ctx ends
  // (its error) or the capture fails; no error when a capture program ended
  // cleanly. Never closes out. level, when set, gets each chunk's level.
  base::Result<void> Start(const base::Context& ctx, const std::string& source, stt::ChunkChan& out,
                           std::function<void(double)> level) const;
};

}  // namespace quorlex::audio
