// Scripted devices for capture tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/wasapi/scripted/scripted_platform.h"

namespace quorlex::audio::testing {

namespace wasapi = platform::wasapi;

// A shared-mode style description whose derived fields agree with each other: 2 channels at 32
// bits give a blockAlign of 8 bytes, and at 48000 Hz an avgBytesPerSec of 384000. validBits equals
// bits, so no padding bits are described.
inline wasapi::WaveFormatExtensible MixFormat(uint32_t rate, uint16_t channels, bool isFloat, uint16_t bits = 32) {
  wasapi::WaveFormatExtensible f;
  f.formatTag = wasapi::WAVE_FORMAT_EXTENSIBLE;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  f.size = 22;
  f.validBits = bits;
  f.subFormat = isFloat ? wasapi::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : wasapi::KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

inline wasapi::ScriptedDevice Device(std::string id, wasapi::EDataFlow flow = wasapi::eRender) {
  wasapi::ScriptedDevice d;
  d.id = std::move(id);
  d.flow = flow;
  d.mixFormat = MixFormat(48000, 2, true);
  return d;
}

// A 16 kHz mono s16 packet whose samples count up from first.
inline wasapi::ScriptedPacket Pcm16Packet(uint32_t frames, int16_t first = 1) {
  wasapi::ScriptedPacket p;
  p.frames = frames;
  p.data.resize(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(first + static_cast<int16_t>(i));
    // The packet payload is raw bytes, so each sample is copied to offset i * 2 in host byte
    // order.
    std::memcpy(p.data.data() + i * 2, &v, 2);
  }
  return p;
}

// The packet carries a full 160 frames of mono s16 (320 bytes), so only the HRESULTs make it fail.
// With the default bufferHr, the failure comes from the packet size query alone.
inline wasapi::ScriptedPacket FailingPacket(wasapi::HRESULT nextHr, wasapi::HRESULT bufferHr = wasapi::S_OK) {
  wasapi::ScriptedPacket p;
  p.frames = 160;
  p.data.resize(320);
  p.nextPacketSizeHr = nextHr;
  p.getBufferHr = bufferHr;
  return p;
}

inline int Count(const std::vector<std::string>& calls, const std::string& prefix) {
  int n = 0;
  // rfind at position 0 can match only at the start, so this is a prefix test, and the bool adds 0
  // or 1.
  for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace quorlex::audio::testing
