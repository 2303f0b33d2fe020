// Audio endpoints: the device enumerator, its collections and devices.
//
// Ownership and threading as in audio_client.h. An endpoint ID is a stable
// UTF-8 name of the device; it stays the same while the device exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/platform/wasapi/audio_client.h"
#include "internal/platform/wasapi/hresult.h"
#include "internal/platform/wasapi/sessions.h"

namespace quorlex::platform::wasapi {

enum EDataFlow : uint32_t { eRender = 0, eCapture = 1 };
enum ERole : int { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

inline constexpr uint32_t DEVICE_STATE_ACTIVE = 0x1;

class Device {
 public:
  virtual ~Device() = default;
  virtual HRESULT Activate(std::shared_ptr<AudioClient>* client) = 0;
  virtual HRESULT Activate(std::shared_ptr<AudioSessionManager>* sessions) = 0;
  virtual HRESULT GetId(std::string* id) = 0;
};

class DeviceCollection {
 public:
  virtual ~DeviceCollection() = default;
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual HRESULT Item(uint32_t index, std::shared_ptr<Device>* device) = 0;
};

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // E_NOTFOUND when the flow has no default device.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, std::shared_ptr<Device>* device) = 0;
  virtual HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t stateMask,
                                     std::shared_ptr<DeviceCollection>* devices) = 0;
};

}  // namespace quorlex::platform::wasapi
