// The device enumerator of the PulseAudio client: render endpoints are the
// sinks (loopback records their monitor), capture endpoints the sources that
// are not monitors; the server's default sink and source are the default
// endpoint of every role.
#pragma once

#include <memory>

#include "internal/platform/wasapi/endpoints.h"
#include "internal/platform/wasapi/platform.h"

namespace quorlex::platform::wasapi::pulse {

// Connects to the server; AUDCLNT_E_SERVICE_NOT_RUNNING when it is not there.
HRESULT NewDeviceEnumerator(const PulseOptions& options, std::shared_ptr<DeviceEnumerator>* out);

}  // namespace quorlex::platform::wasapi::pulse
