// Synchronous server queries, each called with the connection's lock held.
// Nothing means the server did not answer (the connection failed or timed
// out); an empty list is a real answer.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/wasapi/pulse/connection.h"

namespace quorlex::platform::wasapi::pulse {

struct ServerDefaults {
  std::string sink;
  std::string source;
};

struct DeviceInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;
  pa_sample_spec spec{};
  // Sinks: the name of their monitor source. Sources: empty.
  std::string monitorSource;
  // Sources: the sink they monitor, or PA_INVALID_INDEX for a real input.
  uint32_t monitorOfSink = PA_INVALID_INDEX;
};

// A sink-input or a source-output.
struct StreamInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t device = PA_INVALID_INDEX;  // its sink or source
  uint32_t pid = 0;                    // 0 when the client gave none
  std::string role;                    // media.role
  bool corked = false;
};

std::optional<ServerDefaults> QueryDefaults(const Connection& c);
std::optional<std::vector<DeviceInfo>> QuerySinks(const Connection& c);
std::optional<std::vector<DeviceInfo>> QuerySources(const Connection& c);
std::optional<std::vector<StreamInfo>> QuerySinkInputs(const Connection& c);
std::optional<std::vector<StreamInfo>> QuerySourceOutputs(const Connection& c);

// The render (sinks) or capture (real sources, monitors left out) devices.
std::optional<std::vector<DeviceInfo>> QueryEndpoints(const Connection& c, bool render);

// A stream's info from its proplist and fields.
StreamInfo StreamInfoOf(uint32_t index, uint32_t device, const pa_proplist* props, bool corked);

}  // namespace quorlex::platform::wasapi::pulse
