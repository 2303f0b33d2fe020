// One audio stream on an endpoint: the audio client and its capture and
// render services.
//
// Ownership: objects are handed out as shared pointers; dropping the last one
// is the release. A service keeps its client's stream alive, so releasing
// the client first is allowed.
// Threading: a client and its services may be used from any one thread at a
// time (the capture or render thread); implementations lock what their own
// server threads share.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/platform/wasapi/event.h"
#include "internal/platform/wasapi/format.h"
#include "internal/platform/wasapi/hresult.h"

namespace quorlex::platform::wasapi {

inline constexpr uint32_t AUDCLNT_SHAREMODE_SHARED = 0;

inline constexpr uint32_t AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;

inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

// Durations are in 100 ns units, as Initialize takes them.
using ReferenceTime = int64_t;

class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  // Frames in the next packet; 0 when none is waiting.
  virtual HRESULT GetNextPacketSize(uint32_t* frames) = 0;
  // The next packet. data stays valid until ReleaseBuffer; it may be null
  // for a silent packet. AUDCLNT_S_BUFFER_EMPTY with 0 frames when none.
  virtual HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) = 0;
  // Either 0 (keep the packet for the next GetBuffer) or the packet's frames.
  virtual HRESULT ReleaseBuffer(uint32_t frames) = 0;
};

class RenderClient {
 public:
  virtual ~RenderClient() = default;
  // Room for frames frames, at most the buffer size minus the padding.
  virtual HRESULT GetBuffer(uint32_t frames, uint8_t** data) = 0;
  // Queues the frames written (AUDCLNT_BUFFERFLAGS_SILENT: play zeros).
  virtual HRESULT ReleaseBuffer(uint32_t frames, uint32_t flags) = 0;
};

class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual HRESULT Initialize(uint32_t shareMode, uint32_t streamFlags, ReferenceTime bufferDuration,
                             ReferenceTime periodicity, const WaveFormatExtensible& format,
                             const Guid* sessionGuid) = 0;
  // The endpoint's own format. *format may be null on failure.
  virtual HRESULT GetMixFormat(std::unique_ptr<WaveFormatExtensible>* format) = 0;
  virtual HRESULT GetBufferSize(uint32_t* frames) = 0;
  // Frames written but not yet taken by the device (render streams).
  virtual HRESULT GetCurrentPadding(uint32_t* frames) = 0;
  // The event is signalled whenever the stream wants or has data
  // (AUDCLNT_STREAMFLAGS_EVENTCALLBACK).
  virtual HRESULT SetEventHandle(std::shared_ptr<Event> event) = 0;
  virtual HRESULT GetService(std::shared_ptr<CaptureClient>* capture) = 0;
  virtual HRESULT GetService(std::shared_ptr<RenderClient>* render) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
};

}  // namespace quorlex::platform::wasapi
