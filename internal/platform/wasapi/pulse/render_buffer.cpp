/*
 * Moves written audio through two blocks of equal size: GetBuffer lends the linear staging block,
 * ReleaseBuffer copies the committed frames behind the audio already in the ring, and Take removes
 * them from the front. Take leaves staging alone, so it can run while the writer fills the lent
 * block outside the mutex.
 */
#include "internal/platform/wasapi/pulse/render_buffer.h"

#include <algorithm>
#include <cstring>

namespace quorlex::platform::wasapi::pulse {

RenderBuffer::RenderBuffer(uint32_t frameBytes, uint32_t capacityFrames)
    : frameBytes_(frameBytes),
      capacityFrames_(capacityFrames),
      ring_(static_cast<size_t>(frameBytes) * capacityFrames),
      staging_(static_cast<size_t>(frameBytes) * capacityFrames) {}

uint32_t RenderBuffer::PaddingFrames() {
  std::lock_guard lock(mu_);
  return static_cast<uint32_t>(filled_ / frameBytes_);
}

HRESULT RenderBuffer::GetBuffer(uint32_t frames, uint8_t** data) {
  if (!data) return E_POINTER;
  std::lock_guard lock(mu_);
  *data = nullptr;
  if (lent_) return AUDCLNT_E_OUT_OF_ORDER;
  // With 480 of 1,000 frames filled, 520 fit and 521 fail. Take can only add room before the
  // release.
  if (frames > capacityFrames_ - filled_ / frameBytes_) return AUDCLNT_E_BUFFER_TOO_LARGE;
  lent_ = true;
  lentFrames_ = frames;
  *data = staging_.data();
  return S_OK;
}

HRESULT RenderBuffer::ReleaseBuffer(uint32_t frames, uint32_t flags) {
  std::lock_guard lock(mu_);
  if (!lent_) return AUDCLNT_E_OUT_OF_ORDER;
  // The loan stays open here, so a smaller count can still be released.
  if (frames > lentFrames_) return AUDCLNT_E_INVALID_SIZE;
  lent_ = false;
  size_t bytes = static_cast<size_t>(frames) * frameBytes_;
  bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
  size_t tail = (head_ + filled_) % ring_.size();
  // Two pieces at a wrap: 200 bytes at tail 700 of 800 go 100 and 100.
  for (size_t done = 0; done < bytes;) {
    size_t n = std::min(bytes - done, ring_.size() - tail);
    if (silent) {
      std::memset(ring_.data() + tail, 0, n);
    } else {
      std::memcpy(ring_.data() + tail, staging_.data() + done, n);
    }
    done += n;
    tail = (tail + n) % ring_.size();
  }
  filled_ += bytes;
  return S_OK;
}

size_t RenderBuffer::Take(uint8_t* dst, size_t maxBytes) {
  std::lock_guard lock(mu_);
  // With 8-byte frames, a maxBytes of 30 becomes 24.
  size_t bytes = std::min(filled_, maxBytes - maxBytes % frameBytes_);
  for (size_t done = 0; done < bytes;) {
    size_t n = std::min(bytes - done, ring_.size() - head_);
    std::memcpy(dst + done, ring_.data() + head_, n);
    done += n;
    head_ = (head_ + n) % ring_.size();
  }
  filled_ -= bytes;
  return bytes;
}

}  // namespace quorlex::platform::wasapi::pulse
