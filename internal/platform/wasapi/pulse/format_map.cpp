/*
 * Translates wave formats to PulseAudio sample specs and back, and turns rates and durations into
 * frame counts, all in functions without state. SpecOf is the gate: a format it accepts has a
 * consistent frame size. PeriodFrames is the unit the buffer length is built on, so a buffer never
 * falls below one period.
 */
#include "internal/platform/wasapi/pulse/format_map.h"

#include <algorithm>

namespace quorlex::platform::wasapi::pulse {

std::optional<pa_sample_spec> SpecOf(const WaveFormatExtensible& f) {
  uint16_t tag = f.formatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The subformat counts only if the record says it carries the extension, so a shorter one is
    // refused before that field is read.
    if (f.size < kExtensibleExtraSize) return std::nullopt;
    if (f.subFormat == KSDATAFORMAT_SUBTYPE_PCM) {
      tag = WAVE_FORMAT_PCM;
    } else if (f.subFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
      tag = WAVE_FORMAT_IEEE_FLOAT;
    } else {
      return std::nullopt;
    }
  }
  pa_sample_spec s{};
  if (tag == WAVE_FORMAT_PCM && f.bitsPerSample == 16) {
    s.format = PA_SAMPLE_S16LE;
  } else if (tag == WAVE_FORMAT_PCM && f.bitsPerSample == 24) {
    s.format = PA_SAMPLE_S24LE;
  } else if (tag == WAVE_FORMAT_PCM && f.bitsPerSample == 32) {
    s.format = PA_SAMPLE_S32LE;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT && f.bitsPerSample == 32) {
    s.format = PA_SAMPLE_FLOAT32LE;
  } else {
    return std::nullopt;
  }
  if (f.channels == 0 || f.channels > PA_CHANNELS_MAX) return std::nullopt;
  if (f.samplesPerSec == 0 || f.samplesPerSec > PA_RATE_MAX) return std::nullopt;
  // Stereo at 24 bits must have 2 * 3 = 6 bytes per frame. A record with 8, samples padded to 4
  // bytes, is refused because S24LE is packed.
  if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) return std::nullopt;
  s.rate = f.samplesPerSec;
  s.channels = static_cast<uint8_t>(f.channels);
  return s;
}

WaveFormatExtensible MixFormatOf(const pa_sample_spec& device) {
  WaveFormatExtensible f;
  f.formatTag = WAVE_FORMAT_EXTENSIBLE;
  f.channels = device.channels;
  f.samplesPerSec = device.rate;
  switch (device.format) {
    case PA_SAMPLE_S16LE:
      f.bitsPerSample = 16;
      f.subFormat = KSDATAFORMAT_SUBTYPE_PCM;
      break;
    case PA_SAMPLE_S24LE:
      f.bitsPerSample = 24;
      f.subFormat = KSDATAFORMAT_SUBTYPE_PCM;
      break;
    case PA_SAMPLE_S32LE:
      f.bitsPerSample = 32;
      f.subFormat = KSDATAFORMAT_SUBTYPE_PCM;
      break;
    default:
      f.bitsPerSample = 32;
      f.subFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
      break;
  }
  // Stereo at 24 bits gives 2 * 24 / 8 = 6 bytes, and at 48000 Hz 288000 bytes per second.
  f.blockAlign = static_cast<uint16_t>(f.channels * f.bitsPerSample / 8);
  f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
  f.size = kExtensibleExtraSize;
  f.validBits = f.bitsPerSample;
  if (f.channels == 1) {
    f.channelMask = 0x4;  // front centre
  } else if (f.channels == 2) {
    f.channelMask = 0x3;  // front left and right
  } else {
    // One low bit per channel: 6 channels give 0x3F. From 32 on the mask is written out, since
    // shifting a 32-bit value by 32 is undefined.
    f.channelMask = f.channels >= 32 ? 0xFFFFFFFFu : (1u << f.channels) - 1;
  }
  return f;
}

// 44100 Hz gives 441 frames; a rate below 100 would divide to 0, hence the floor.
uint32_t PeriodFrames(uint32_t rate) { return std::max<uint32_t>(1, rate / 100); }

// Adding 9'999'999 before dividing rounds up: at 44100 Hz, 200000 units give exactly 882 frames
// and 200001 give 883. A zero or negative duration gives one period.
uint32_t BufferFrames(int64_t duration, uint32_t rate) {
  uint64_t wanted = duration > 0 ? (static_cast<uint64_t>(duration) * rate + 9'999'999) / 10'000'000 : 0;
  return static_cast<uint32_t>(std::max<uint64_t>(wanted, PeriodFrames(rate)));
}

uint32_t CaptureQueueFrames(uint32_t bufferFrames, uint32_t rate) { return std::max(bufferFrames, rate * 2); }

}  // namespace quorlex::platform::wasapi::pulse
