// Device formats to the pipeline's PCM (16 000 Hz, mono, signed 16-bit
// little-endian) and the framing of that PCM into 100 ms chunks.
// Package-private; one capture thread owns each converter and framer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/wasapi/format.h"
#include "internal/stt/engine.h"

namespace quorlex::audio::detail {

inline constexpr size_t kChunkBytes = 3200;  // 100 ms of 16 kHz mono s16le

enum sampleEncoding : int {
  encodingNone = 0,
  encodingInt16 = 1,
  encodingInt24 = 2,
  encodingInt32 = 3,
  encodingFloat32 = 4,
};

struct pcmFormat {
  int sampleRate = 0;
  int channels = 0;
  sampleEncoding encoding = encodingNone;

  int bytesPerSample() const;
  int frameBytes() const { return bytesPerSample() * channels; }
  bool operator==(const pcmFormat&) const = default;
};

inline constexpr pcmFormat kPipelineFormat{16000, 1, encodingInt16};

using waveFormatExtensible = platform::wasapi::WaveFormatExtensible;

struct pcmConverter {
  pcmFormat format;
  std::vector<float> mono;  // downmixed samples at the device rate not yet output
  double pos = 0;           // fractional read position into mono, below 1 after a call

  // The PCM produced from one packet of frames (data may be shorter).
  std::vector<uint8_t> convert(std::span<const uint8_t> data, int64_t frames, bool silent);
};

base::Result<pcmFormat> parseWaveFormat(const waveFormatExtensible& format);
base::Result<pcmConverter> newPCMConverter(pcmFormat format);
// A format without extensible fields (extra size 0).
waveFormatExtensible plainWaveFormat(uint16_t tag, int channels, int rate, int bits);
// The 16 kHz mono s16 format that automatic conversion is asked for.
waveFormatExtensible pipelineWaveFormat();

float decodeSample(const uint8_t* bytes, sampleEncoding encoding);
int16_t floatToInt16(float x);

class chunkFramer {
 public:
  void push(std::span<const uint8_t> pcm);
  // A full chunk when one is buffered.
  std::optional<stt::Chunk> next();
  // The buffered bytes (at most a chunk) followed by zeros to a full chunk.
  stt::Chunk padSilence();
  size_t buffered() const { return buf_.size(); }

 private:
  std::vector<uint8_t> buf_;
};

}  // namespace quorlex::audio::detail
