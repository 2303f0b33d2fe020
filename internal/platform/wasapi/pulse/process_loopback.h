// Process loopback on PulseAudio: the default sink's output without one
// process tree (or, in include mode, only that tree).
//
// There is no server-side filter, so the client opens one monitor stream per
// sink-input of the default sink whose process is kept, follows streams
// that come, go or move (sink-input subscription) and the default sink, and
// mixes the monitors itself: audio goes out as soon as every stream that is
// delivering has data for it; a stream that has delivered nothing for a
// while is zero-filled instead of waited for. With no stream playing, no
// packets come (as from an idle loopback).
#pragma once

#include <cstdint>
#include <memory>

#include "internal/platform/wasapi/audio_client.h"
#include "internal/platform/wasapi/platform.h"

namespace quorlex::platform::wasapi::pulse {

// Connects and returns an uninitialised client. AUDCLNT_E_SERVICE_NOT_RUNNING
// when the server cannot be reached.
HRESULT NewProcessLoopbackClient(const PulseOptions& options, uint32_t targetProcessID, uint32_t mode,
                                 std::shared_ptr<AudioClient>* out);

}  // namespace quorlex::platform::wasapi::pulse
