// One open capture stream on the audio platform, how it is opened on the
// best endpoint for a source, drained into a framer and closed, and the
// texts of device failures. Package-private: everything here runs on the
// one capture thread that opened the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/audio/detail/convert.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/platform/wasapi/platform.h"

namespace quorlex::audio::detail {

namespace wasapi = platform::wasapi;

inline constexpr base::ErrorKind kDeviceChanged{"wasapi device changed"};
inline const base::Error errDeviceChanged{kDeviceChanged};

inline constexpr uint32_t kLoopbackFlag = wasapi::AUDCLNT_STREAMFLAGS_LOOPBACK;
inline constexpr uint32_t kAutoConvertFlags =
    wasapi::AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | wasapi::AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
inline constexpr wasapi::ReferenceTime kBufferDuration = 2'000'000;  // 200 ms

// What the stream code needs of its surroundings.
struct streamEnv {
  std::shared_ptr<wasapi::Platform> platform;
  std::function<bool()> microphoneDenied;
  base::Duration activationTimeout = base::seconds(5);
};

struct wasapiStream {
  uint32_t dataFlow = wasapi::eRender;
  int role = -1;
  std::string endpointID;
  std::shared_ptr<wasapi::AudioClient> client;
  std::shared_ptr<wasapi::CaptureClient> capture;
  pcmConverter converter;

  // Drains every packet now available into the framer; errDeviceChanged
  // when the device went away.
  base::Result<void> readPackets(chunkFramer& framer);
  // Stops the client and releases both interfaces; a second call does nothing.
  void close();
};

// "0x" and the lower-case hex digits, zero-padded to at least 8 characters.
std::string hresultText(wasapi::HRESULT hr);

base::Error formatEndpointError(const std::string& source, wasapi::HRESULT hr);

base::Result<std::unique_ptr<wasapiStream>> openWASAPIStream(const streamEnv& env, wasapi::DeviceEnumerator& enumerator,
                                                             const std::string& source);

base::Result<std::string> defaultEndpointID(wasapi::DeviceEnumerator& enumerator, uint32_t dataFlow, int role);
base::Result<std::string> deviceIDOf(wasapi::Device& device);

// Process loopback: the whole output without the process tree of pid.
base::Result<std::unique_ptr<wasapiStream>> openProcessLoopback(const streamEnv& env, uint32_t pid);

}  // namespace quorlex::audio::detail
