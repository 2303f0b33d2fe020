/*
 * Regroups captured bytes of any length into packets of at most one period and lends them to the
 * reader one at a time. Push fills the back; GetBuffer lends the front, and ReleaseBuffer either
 * removes it or, given 0 frames, puts it back. While lent_ is set the front packet is neither
 * topped up nor dropped. Events are set after the mutex is released, so a woken reader does not
 * run straight into it.
 */
#include "internal/platform/wasapi/pulse/packet_queue.h"

#include <algorithm>
#include <cstring>

namespace quorlex::platform::wasapi::pulse {

void PacketQueue::Push(const uint8_t* data, size_t bytes) {
  std::shared_ptr<Event> event;
  {
    std::lock_guard lock(mu_);
    uint64_t frames = bytes / frameBytes_;
    while (frames > 0) {
      // Top up the last packet while it is of the same kind and not lent out.
      bool silent = data == nullptr;
      Packet* last = packets_.empty() ? nullptr : &packets_.back();
      // Only the front can be lent, so the last packet is lent just when it is alone. Appending to
      // it could reallocate the bytes the reader is pointing at.
      bool lastLent = lent_ && packets_.size() == 1;
      if (!last || lastLent || last->frames >= periodFrames_ || last->data.empty() != silent) {
        packets_.push_back(Packet{});
        last = &packets_.back();
      }
      // With a period of 480 and 300 frames in the last packet, a push of 400 adds 180 there and
      // puts 220 in a new packet.
      uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(frames, periodFrames_ - last->frames));
      if (!silent) {
        size_t n = static_cast<size_t>(take) * frameBytes_;
        last->data.insert(last->data.end(), data, data + n);
        data += n;
      }
      last->frames += take;
      queuedFrames_ += take;
      frames -= take;
    }
    DropOverflowLocked();
    event = event_;
  }
  if (event) event->Set();
}

// Drops whole packets: at capacity 1000, three of 480 become two, leaving 960. A lent front packet
// is skipped, though its frames still count.
void PacketQueue::DropOverflowLocked() {
  size_t keep = lent_ ? 1 : 0;
  while (queuedFrames_ > capacityFrames_ && packets_.size() > keep) {
    queuedFrames_ -= packets_[keep].frames;
    packets_.erase(packets_.begin() + static_cast<std::ptrdiff_t>(keep));
    discontinuity_ = true;
  }
}

void PacketQueue::Fail() {
  std::shared_ptr<Event> event;
  {
    std::lock_guard lock(mu_);
    failed_ = true;
    // The event wakes a reader waiting for audio that will not come; packets already queued are
    // still delivered first.
    event = event_;
  }
  if (event) event->Set();
}

void PacketQueue::SetEvent(std::shared_ptr<Event> event) {
  std::lock_guard lock(mu_);
  event_ = std::move(event);
}

HRESULT PacketQueue::GetNextPacketSize(uint32_t* frames) {
  if (!frames) return E_POINTER;
  std::lock_guard lock(mu_);
  *frames = 0;
  size_t first = lent_ ? 1 : 0;
  if (packets_.size() > first) {
    *frames = packets_[first].frames;
    return S_OK;
  }
  return failed_ ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
}

HRESULT PacketQueue::GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) {
  if (!data || !frames || !flags) return E_POINTER;
  std::lock_guard lock(mu_);
  *data = nullptr;
  *frames = 0;
  *flags = 0;
  if (lent_) return AUDCLNT_E_OUT_OF_ORDER;
  if (packets_.empty()) return failed_ ? AUDCLNT_E_DEVICE_INVALIDATED : AUDCLNT_S_BUFFER_EMPTY;
  Packet& p = packets_.front();
  if (discontinuity_) {
    // Stored in the packet, so one that is given back with 0 frames and read again still carries
    // the flag.
    p.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
    discontinuity_ = false;
  }
  lent_ = true;
  *data = p.data.empty() ? nullptr : p.data.data();
  *frames = p.frames;
  *flags = p.flags | (p.data.empty() ? AUDCLNT_BUFFERFLAGS_SILENT : 0);
  return S_OK;
}

HRESULT PacketQueue::ReleaseBuffer(uint32_t frames) {
  std::lock_guard lock(mu_);
  if (!lent_) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
  Packet& p = packets_.front();
  // A packet is taken whole or not at all: of 480 lent frames, 480 or 0 is accepted, and 200
  // leaves the packet lent.
  if (frames != 0 && frames != p.frames) return AUDCLNT_E_INVALID_SIZE;
  lent_ = false;
  if (frames == 0) return S_OK;
  queuedFrames_ -= p.frames;
  packets_.pop_front();
  return S_OK;
}

}  // namespace quorlex::platform::wasapi::pulse
