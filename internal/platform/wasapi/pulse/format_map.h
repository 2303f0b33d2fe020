// Wave formats to PulseAudio sample specs and back.
#pragma once

#include <pulse/sample.h>

#include <cstdint>
#include <optional>

#include "internal/platform/wasapi/format.h"

namespace quorlex::platform::wasapi::pulse {

// The sample spec for a PCM (16, 24, 32 bits) or 32-bit float format;
// nothing for anything else or an inconsistent record.
std::optional<pa_sample_spec> SpecOf(const WaveFormatExtensible& format);

// The extensible mix format that a device with this spec reports. Sample
// types Core Audio has no word for are reported as 32-bit float, which the
// server converts to.
WaveFormatExtensible MixFormatOf(const pa_sample_spec& device);

// 10 ms of frames at the rate, at least one.
uint32_t PeriodFrames(uint32_t rate);

// Frames of a buffer duration (100 ns units), rounded up, at least a period.
uint32_t BufferFrames(int64_t duration, uint32_t rate);

// How many captured frames a client holds before dropping the oldest: the
// buffer, but no less than two seconds, since the server delivers in
// fragments and a loaded machine may stall the capture thread.
uint32_t CaptureQueueFrames(uint32_t bufferFrames, uint32_t rate);

}  // namespace quorlex::platform::wasapi::pulse
