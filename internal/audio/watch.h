// Which programs play or record sound right now, for the automatic stop.
//
// Threading: WatchAudioProcesses blocks; it runs the audio platform on a
// thread of its own, calls the callback there (once at once, then once per
// interval) and returns only after that thread has ended.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/wasapi/platform.h"

namespace quorlex::audio {

struct AudioProcess {
  int PID = 0;
  std::string Name;  // the executable's file name; empty when unreadable
  bool Input = false;
  bool Output = false;

  bool Active() const { return Input || Output; }
  bool operator==(const AudioProcess&) const = default;
};

struct WatchOptions {
  // Null: the process-wide PulseAudio platform.
  std::shared_ptr<platform::wasapi::Platform> Platform;
};

// Reports the programs with active audio sessions (without Quorlex, its
// sidecar and background system processes) until ctx ends: then returns the
// context's error. "audio process activity is not available on this system"
// when the platform cannot be set up. Intervals below 200 ms count as 200 ms.
base::Result<void> WatchAudioProcesses(const base::Context& ctx, base::Duration interval,
                                       const std::function<void(const std::vector<AudioProcess>&)>& callback,
                                       const WatchOptions& options = {});

}  // namespace quorlex::audio
