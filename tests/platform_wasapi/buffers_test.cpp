// The capture packet queue and the render buffer of the PulseAudio client.
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/wasapi/pulse/packet_queue.h"
#include "internal/platform/wasapi/pulse/render_buffer.h"

namespace quorlex::platform::wasapi::pulse {
namespace {

// Makes n bytes counting up from first, so a lost, repeated or reordered byte shows up in a
// comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// A copy of one packet, taken because the queue's pointer is only lent until ReleaseBuffer. data
// stays empty when the queue hands out no pointer.
struct Packet {
  std::vector<uint8_t> data;
  uint32_t frames;
  uint32_t flags;
};

// Takes packets until none is left or the queue reports a failure; both end the loop quietly, so a
// test that cares which it was has to ask the queue again.
std::vector<Packet> Drain(PacketQueue& q) {
  std::vector<Packet> out;
  for (;;) {
    uint32_t next = 0;
    if (Failed(q.GetNextPacketSize(&next)) || next == 0) return out;
    const uint8_t* data = nullptr;
    uint32_t frames = 0, flags = 0;
    EXPECT_EQ(q.GetBuffer(&data, &frames, &flags), S_OK);
    EXPECT_EQ(frames, next);
    Packet p{{}, frames, flags};
    // Assumes 2-byte frames, as in each queue that is drained here.
    if (data) p.data.assign(data, data + frames * 2);
    EXPECT_EQ(q.ReleaseBuffer(frames), S_OK);
    out.push_back(std::move(p));
  }
}

// The 3 and 7 frames make 10, cut into 4, 4 and 2. The first packet is topped up with one frame of
// the second push, and the last one is delivered although it is short.
TEST(PacketQueue, CutsPushesIntoPeriodPacketsKeepingEveryByte) {
  PacketQueue q(2, 4, 1000);  // 2-byte frames, 4-frame periods
  auto a = Bytes(6);          // 3 frames
  auto b = Bytes(14, 6);      // 7 frames
  q.Push(a.data(), a.size());
  q.Push(b.data(), b.size());
  auto packets = Drain(q);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].frames, 4u);
  EXPECT_EQ(packets[1].frames, 4u);
  EXPECT_EQ(packets[2].frames, 2u);
  std::vector<uint8_t> all;
  for (auto& p : packets) all.insert(all.end(), p.data.begin(), p.data.end());
  EXPECT_EQ(all, Bytes(20));
}

// The hole gets a packet of its own. The 2 frames before it stay a short packet and are not filled
// up to the period of 4 with silence.
TEST(PacketQueue, HolesBecomeSilentPacketsWithoutData) {
  PacketQueue q(2, 4, 1000);
  auto a = Bytes(4);
  q.Push(a.data(), a.size());
  q.Push(nullptr, 8);  // 4 frames of hole
  auto packets = Drain(q);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].flags & AUDCLNT_BUFFERFLAGS_SILENT, 0u);
  EXPECT_EQ(packets[1].flags, AUDCLNT_BUFFERFLAGS_SILENT);
  EXPECT_EQ(packets[1].frames, 4u);
  EXPECT_TRUE(packets[1].data.empty());
}

// The frames come in packets of 2: bytes 0-3, 4-7 and 8-11. Only two packets fit, so bytes 0-3 go,
// and the first survivor alone carries the flag for the gap.
TEST(PacketQueue, OverflowDropsOldestAndMarksDiscontinuity) {
  PacketQueue q(2, 2, 4);  // capacity 4 frames = 2 packets
  auto a = Bytes(12);      // 6 frames: the first packet must go
  q.Push(a.data(), a.size());
  auto packets = Drain(q);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].data, (std::vector<uint8_t>{4, 5, 6, 7}));
  EXPECT_EQ(packets[0].flags, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
  EXPECT_EQ(packets[1].flags, 0u);
}

// Walks through the lending protocol: one packet is out at a time, and it is given back either
// whole or with 0, which leaves it at the front.
TEST(PacketQueue, ReleaseRulesAndOrder) {
  PacketQueue q(2, 4, 100);
  const uint8_t* data = nullptr;
  uint32_t frames = 0, flags = 0;
  EXPECT_EQ(q.GetBuffer(&data, &frames, &flags), AUDCLNT_S_BUFFER_EMPTY);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(q.ReleaseBuffer(0), S_OK);
  auto a = Bytes(4);  // 2 frames: half a period
  q.Push(a.data(), a.size());
  ASSERT_EQ(q.GetBuffer(&data, &frames, &flags), S_OK);
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(q.GetBuffer(&data, &frames, &flags), AUDCLNT_E_OUT_OF_ORDER);
  // Giving back part of a packet is refused and the packet stays lent, so the release that follows
  // is still valid.
  EXPECT_EQ(q.ReleaseBuffer(1), AUDCLNT_E_INVALID_SIZE);
  EXPECT_EQ(q.ReleaseBuffer(0), S_OK);  // keeps the packet
  ASSERT_EQ(q.GetBuffer(&data, &frames, &flags), S_OK);
  EXPECT_EQ(data[0], 0);
  // A packet that is lent out is not topped up: new data starts a new one.
  q.Push(a.data(), 2);
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(q.ReleaseBuffer(2), S_OK);
  uint32_t next = 0;
  EXPECT_EQ(q.GetNextPacketSize(&next), S_OK);
  // The single frame pushed during the loan is waiting in a packet of its own.
  EXPECT_EQ(next, 1u);
}

// Fail does not discard queued packets. The 4 frames still come out as one packet, and from then
// on both calls report the lost device.
TEST(PacketQueue, FailureComesAfterWhatWasCaptured) {
  PacketQueue q(2, 4, 100);
  auto a = Bytes(8);
  q.Push(a.data(), a.size());
  q.Fail();
  EXPECT_EQ(Drain(q).size(), 1u);
  uint32_t next = 0;
  EXPECT_EQ(q.GetNextPacketSize(&next), AUDCLNT_E_DEVICE_INVALIDATED);
  const uint8_t* data = nullptr;
  uint32_t frames = 0, flags = 0;
  EXPECT_EQ(q.GetBuffer(&data, &frames, &flags), AUDCLNT_E_DEVICE_INVALIDATED);
}

// A wait of zero only polls: the event is unset before the push, set once by it, and cleared by
// the first successful wait.
TEST(PacketQueue, PushSignalsTheEvent) {
  PacketQueue q(2, 4, 100);
  auto event = std::make_shared<Event>();
  q.SetEvent(event);
  EXPECT_FALSE(event->Wait(std::chrono::milliseconds(0)));
  auto a = Bytes(2);
  q.Push(a.data(), a.size());
  EXPECT_TRUE(event->Wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(event->Wait(std::chrono::milliseconds(0)));  // auto-reset
}

TEST(RenderBuffer, PaddingGrowsWithWritesAndShrinksWithTakes) {
  RenderBuffer b(4, 5);  // 5 frames of 4 bytes
  uint8_t* data = nullptr;
  EXPECT_EQ(b.GetBuffer(6, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
  ASSERT_EQ(b.GetBuffer(3, &data), S_OK);
  for (int i = 0; i < 12; ++i) data[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(b.ReleaseBuffer(3, 0), S_OK);
  EXPECT_EQ(b.PaddingFrames(), 3u);
  // 3 frames are pending, so only 2 of the 5 are free.
  EXPECT_EQ(b.GetBuffer(3, &data), AUDCLNT_E_BUFFER_TOO_LARGE);

  uint8_t out[64] = {};
  // 10 bytes hold two whole frames of 4 bytes, so 8 are taken and one frame stays behind.
  EXPECT_EQ(b.Take(out, 10), 8u);  // whole frames only
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[7], 8);
  EXPECT_EQ(b.PaddingFrames(), 1u);

  // Wraps around the end of the ring; silent writes are zeros.
  ASSERT_EQ(b.GetBuffer(4, &data), S_OK);
  // The junk must not be heard: with the silent flag the written bytes are ignored.
  std::memset(data, 0x55, 16);
  EXPECT_EQ(b.ReleaseBuffer(4, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
  EXPECT_EQ(b.PaddingFrames(), 5u);
  EXPECT_EQ(b.Take(out, sizeof out), 20u);
  // The frame left over from the first write, bytes 9 to 12, comes out before the four silent
  // ones.
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[3], 12);
  for (int i = 4; i < 20; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(b.PaddingFrames(), 0u);
}

// A release needs a buffer that was asked for, a second request has to wait for the release, and
// no more frames than requested can be handed in.
TEST(RenderBuffer, ReleaseNeedsAGetAndNoMoreThanIt) {
  RenderBuffer b(2, 8);
  uint8_t* data = nullptr;
  EXPECT_EQ(b.ReleaseBuffer(1, 0), AUDCLNT_E_OUT_OF_ORDER);
  ASSERT_EQ(b.GetBuffer(2, &data), S_OK);
  EXPECT_EQ(b.GetBuffer(2, &data), AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(b.ReleaseBuffer(3, 0), AUDCLNT_E_INVALID_SIZE);
}

}  // namespace
}  // namespace quorlex::platform::wasapi::pulse
