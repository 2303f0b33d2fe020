// Audio sessions of an endpoint: which processes play or record on it.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/platform/wasapi/hresult.h"

namespace quorlex::platform::wasapi {

enum AudioSessionState : int {
  AudioSessionStateInactive = 0,
  AudioSessionStateActive = 1,
  AudioSessionStateExpired = 2,
};

class AudioSessionControl2 {
 public:
  virtual ~AudioSessionControl2() = default;
  virtual HRESULT GetState(AudioSessionState* state) = 0;
  virtual HRESULT GetProcessId(uint32_t* pid) = 0;
  // S_OK for the system-sounds session, S_FALSE otherwise.
  virtual HRESULT IsSystemSoundsSession() = 0;
};

class AudioSessionEnumerator {
 public:
  virtual ~AudioSessionEnumerator() = default;
  virtual HRESULT GetCount(int* count) = 0;
  virtual HRESULT GetSession(int index, std::shared_ptr<AudioSessionControl2>* session) = 0;
};

class AudioSessionManager {
 public:
  virtual ~AudioSessionManager() = default;
  // A snapshot of the device's sessions as they are now.
  virtual HRESULT GetSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>* sessions) = 0;
};

}  // namespace quorlex::platform::wasapi
