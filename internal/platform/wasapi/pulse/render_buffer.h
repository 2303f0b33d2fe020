// The render side's device buffer: frames the render client has written and
// the server has not taken yet (the padding). The render thread writes
// through GetBuffer/ReleaseBuffer; the server's thread drains with Take.
// Everything is allocated once, at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/platform/wasapi/audio_client.h"

namespace quorlex::platform::wasapi::pulse {

class RenderBuffer {
 public:
  RenderBuffer(uint32_t frameBytes, uint32_t capacityFrames);

  uint32_t CapacityFrames() const { return capacityFrames_; }
  uint32_t PaddingFrames();

  HRESULT GetBuffer(uint32_t frames, uint8_t** data);
  HRESULT ReleaseBuffer(uint32_t frames, uint32_t flags);

  // Copies up to maxBytes (whole frames) of the oldest written audio into
  // dst and removes it; returns the bytes copied.
  size_t Take(uint8_t* dst, size_t maxBytes);

 private:
  const uint32_t frameBytes_;
  const uint32_t capacityFrames_;
  std::mutex mu_;
  std::vector<uint8_t> ring_;
  size_t head_ = 0;    // first byte not yet taken
  size_t filled_ = 0;  // bytes written and not yet taken
  std::vector<uint8_t> staging_;
  uint32_t lentFrames_ = 0;
  bool lent_ = false;
};

class BufferRenderClient : public RenderClient {
 public:
  // flush pushes what was written on to the server.
  BufferRenderClient(std::shared_ptr<RenderBuffer> buffer, std::shared_ptr<void> owner, std::function<void()> flush)
      : buffer_(std::move(buffer)), owner_(std::move(owner)), flush_(std::move(flush)) {}
  HRESULT GetBuffer(uint32_t frames, uint8_t** data) override { return buffer_->GetBuffer(frames, data); }
  HRESULT ReleaseBuffer(uint32_t frames, uint32_t flags) override {
    HRESULT hr = buffer_->ReleaseBuffer(frames, flags);
    if (Succeeded(hr) && frames > 0 && flush_) flush_();
    return hr;
  }

 private:
  std::shared_ptr<RenderBuffer> buffer_;
  std::shared_ptr<void> owner_;
  std::function<void()> flush_;
};

}  // namespace quorlex::platform::wasapi::pulse
