// Captured audio waiting for the capture client, cut into device-period
// packets (10 ms), and the capture client that hands them out.
//
// The server's thread pushes; the capture thread reads. One mutex guards
// both sides. When more than the capacity is waiting, the oldest packets are
// dropped and the next one carries AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/platform/wasapi/audio_client.h"

namespace quorlex::platform::wasapi::pulse {

class PacketQueue {
 public:
  PacketQueue(uint32_t frameBytes, uint32_t periodFrames, uint32_t capacityFrames)
      : frameBytes_(frameBytes), periodFrames_(periodFrames), capacityFrames_(capacityFrames) {}

  // Appends bytes (whole frames); null data appends silence of that length.
  void Push(const uint8_t* data, size_t bytes);
  // The stream has ended for good: once drained, reads report the device
  // invalidated.
  void Fail();
  void SetEvent(std::shared_ptr<Event> event);

  HRESULT GetNextPacketSize(uint32_t* frames);
  HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags);
  HRESULT ReleaseBuffer(uint32_t frames);

 private:
  struct Packet {
    std::vector<uint8_t> data;  // empty for a silent packet
    uint32_t frames = 0;
    uint32_t flags = 0;
  };
  void DropOverflowLocked();

  const uint32_t frameBytes_;
  const uint32_t periodFrames_;
  const uint32_t capacityFrames_;
  std::mutex mu_;
  std::deque<Packet> packets_;
  uint64_t queuedFrames_ = 0;
  bool failed_ = false;
  bool discontinuity_ = false;
  bool lent_ = false;  // GetBuffer handed out the front packet
  std::shared_ptr<Event> event_;
};

// The capture service: reads a PacketQueue and keeps its stream alive.
class QueueCaptureClient : public CaptureClient {
 public:
  QueueCaptureClient(std::shared_ptr<PacketQueue> queue, std::shared_ptr<void> owner)
      : queue_(std::move(queue)), owner_(std::move(owner)) {}
  HRESULT GetNextPacketSize(uint32_t* frames) override { return queue_->GetNextPacketSize(frames); }
  HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) override {
    return queue_->GetBuffer(data, frames, flags);
  }
  HRESULT ReleaseBuffer(uint32_t frames) override { return queue_->ReleaseBuffer(frames); }

 private:
  std::shared_ptr<PacketQueue> queue_;
  std::shared_ptr<void> owner_;
};

}  // namespace quorlex::platform::wasapi::pulse
