// Audio sessions of a PulseAudio device: its sink-inputs (render) or
// source-outputs (capture). A corked stream is an inactive session; an
// event-sound stream (media.role "event") is the system-sounds session.
#pragma once

#include <memory>
#include <string>

#include "internal/platform/wasapi/endpoints.h"
#include "internal/platform/wasapi/pulse/connection.h"
#include "internal/platform/wasapi/sessions.h"

namespace quorlex::platform::wasapi::pulse {

std::shared_ptr<AudioSessionManager> NewSessionManager(std::shared_ptr<Connection> conn, EDataFlow flow,
                                                       std::string device);

}  // namespace quorlex::platform::wasapi::pulse
