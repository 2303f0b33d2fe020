// Asynchronous activation of an audio client on a virtual device, used for
// process loopback: the whole output except one process tree.
//
// The completion handler is called once, on a thread of the platform, when
// the activation has ended (successfully or not). The platform keeps the
// handler alive until then, so a caller that stopped waiting may drop its
// own reference at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "internal/platform/wasapi/audio_client.h"
#include "internal/platform/wasapi/hresult.h"

namespace quorlex::platform::wasapi {

// The path of the process-loopback virtual device.
inline constexpr std::u16string_view VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK = u"VAD\\Process_Loopback";

inline constexpr uint32_t AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK = 1;
inline constexpr uint32_t PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE = 0;
inline constexpr uint32_t PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE = 1;

inline constexpr uint16_t VT_BLOB = 65;

struct AudioClientActivationParams {
  uint32_t activationType = 0;
  uint32_t targetProcessID = 0;
  uint32_t processLoopbackMode = 0;
};

// A PROPVARIANT holding a blob; the blob is read during the call only.
struct PropVariantBlob {
  uint16_t vt = 0;
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint16_t reserved3 = 0;
  uint32_t blobSize = 0;
  uint32_t filler = 0;
  const void* blobData = nullptr;
};

class ActivateAudioInterfaceAsyncOperation {
 public:
  virtual ~ActivateAudioInterfaceAsyncOperation() = default;
  virtual HRESULT GetActivateResult(HRESULT* activateResult, std::shared_ptr<AudioClient>* client) = 0;
};

class ActivateAudioInterfaceCompletionHandler {
 public:
  virtual ~ActivateAudioInterfaceCompletionHandler() = default;
  virtual HRESULT ActivateCompleted(ActivateAudioInterfaceAsyncOperation* operation) = 0;
};

// ActivateAudioInterfaceAsync for an IAudioClient.
using ActivateAudioInterfaceAsyncProc = std::function<HRESULT(
    std::u16string_view deviceInterfacePath, const PropVariantBlob& activationParams,
    std::shared_ptr<ActivateAudioInterfaceCompletionHandler> handler,
    std::shared_ptr<ActivateAudioInterfaceAsyncOperation>* operation)>;

}  // namespace quorlex::platform::wasapi
