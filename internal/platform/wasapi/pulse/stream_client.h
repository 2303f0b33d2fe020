// The audio client of a sink or source: a record stream for a source or a
// sink's monitor (loopback), a playback stream for a sink.
//
// Streams are connected with PA_STREAM_DONT_MOVE, so a removed device fails
// the stream (reads then report AUDCLNT_E_DEVICE_INVALIDATED) instead of
// being moved silently to another device. Start and Stop uncork and cork.
#pragma once

#include <memory>
#include <string>

#include "internal/platform/wasapi/audio_client.h"
#include "internal/platform/wasapi/endpoints.h"
#include "internal/platform/wasapi/pulse/connection.h"

namespace quorlex::platform::wasapi::pulse {

std::shared_ptr<AudioClient> NewStreamClient(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device);

// HRESULT for a failed server request, from the context's error.
HRESULT HresultOfContextError(const Connection& c);

}  // namespace quorlex::platform::wasapi::pulse
