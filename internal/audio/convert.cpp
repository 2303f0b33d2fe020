/*
 * Turns device packets into the pipeline's PCM and cuts that PCM into chunks. A wave format is
 * first parsed into a pcmFormat, which newPCMConverter checks; convert then decodes each frame,
 * averages its channels and resamples to 16 kHz. Samples that cannot be used yet stay in mono,
 * with pos as the read position, so packet borders leave no seam and packets must be converted in
 * order. The framer is a plain byte queue behind that.
 */
#include "internal/audio/detail/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace quorlex::audio::detail {

namespace wasapi = platform::wasapi;

// 0 marks an encoding that cannot be decoded and makes frameBytes() 0 as well.
int pcmFormat::bytesPerSample() const {
  switch (encoding) {
    case encodingInt16:
      return 2;
    case encodingInt24:
      return 3;
    case encodingInt32:
    case encodingFloat32:
      return 4;
    default:
      return 0;
  }
}

namespace {

// Other widths, 8 bits among them, give encodingNone, which parseWaveFormat turns into an error.
sampleEncoding pcmEncodingForBits(uint16_t bits) {
  switch (bits) {
    case 16:
      return encodingInt16;
    case 24:
      return encodingInt24;
    case 32:
      return encodingInt32;
    default:
      return encodingNone;
  }
}

// Writes the low byte first whatever the host's order; going through uint16_t keeps the bit
// pattern, so -2 becomes FE FF.
void putInt16(std::vector<uint8_t>& out, int16_t v) {
  auto u = static_cast<uint16_t>(v);
  out.push_back(static_cast<uint8_t>(u & 0xff));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

}  // namespace

base::Result<pcmFormat> parseWaveFormat(const waveFormatExtensible& f) {
  sampleEncoding enc = encodingNone;
  // subFormat counts only when the extra size says the extensible fields are there.
  bool extensible = f.formatTag == wasapi::WAVE_FORMAT_EXTENSIBLE && f.size >= wasapi::kExtensibleExtraSize;
  if (f.formatTag == wasapi::WAVE_FORMAT_PCM) {
    enc = pcmEncodingForBits(f.bitsPerSample);
  } else if (f.formatTag == wasapi::WAVE_FORMAT_IEEE_FLOAT && f.bitsPerSample == 32) {
    enc = encodingFloat32;
  } else if (extensible && f.subFormat == wasapi::KSDATAFORMAT_SUBTYPE_PCM) {
    enc = pcmEncodingForBits(f.bitsPerSample);
  } else if (extensible && f.subFormat == wasapi::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT && f.bitsPerSample == 32) {
    enc = encodingFloat32;
  }
  if (enc == encodingNone) {
    return base::Fail(fmt::format("不支持的 WASAPI 采样格式（tag={:#x} bits={}）", f.formatTag, f.bitsPerSample));
  }
  // Rate and channels are not checked here. A rate of 0, or one that turns negative in the cast,
  // is refused by newPCMConverter.
  return pcmFormat{static_cast<int>(f.samplesPerSec), static_cast<int>(f.channels), enc};
}

base::Result<pcmConverter> newPCMConverter(pcmFormat format) {
  // The range test relies on the valid encodings being consecutive, from encodingInt16 to
  // encodingFloat32.
  if (format.sampleRate <= 0 || format.channels < 1 || format.encoding < encodingInt16 ||
      format.encoding > encodingFloat32) {
    return base::Fail(fmt::format("不支持的音频格式：rate={} ch={} enc={}", format.sampleRate, format.channels,
                                  static_cast<int>(format.encoding)));
  }
  pcmConverter c;
  c.format = format;
  return c;
}

waveFormatExtensible plainWaveFormat(uint16_t tag, int channels, int rate, int bits) {
  waveFormatExtensible f;
  f.formatTag = tag;
  f.channels = static_cast<uint16_t>(channels);
  f.samplesPerSec = static_cast<uint32_t>(rate);
  // Stereo 32-bit at 48000 Hz gives 2 * 32 / 8 = 8 bytes per frame and 384000 bytes per second.
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
  f.bitsPerSample = static_cast<uint16_t>(bits);
  return f;
}

waveFormatExtensible pipelineWaveFormat() { return plainWaveFormat(wasapi::WAVE_FORMAT_PCM, 1, 16000, 16); }

// Reads bytesPerSample() bytes without a length check, so the caller must have that many. Integers
// are scaled by their full negative range: int16 -32768 gives exactly -1.0, and 32767 stays just
// below 1.0.
float decodeSample(const uint8_t* b, sampleEncoding encoding) {
  switch (encoding) {
    case encodingInt16: {
      auto v = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
      return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case encodingInt24: {
      int32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
      // Copies the sign bit of the 24-bit value into the top byte: FF FF FF becomes -1 and not
      // 16777215.
      if (v & 0x800000) v |= ~0xFFFFFF;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    case encodingInt32: {
      int32_t v;
      std::memcpy(&v, b, 4);
      return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    case encodingFloat32: {
      float v;
      std::memcpy(&v, b, 4);
      // An infinity or NaN would spoil the whole averaging window it falls into, so it counts as
      // silence.
      return std::isfinite(v) ? v : 0.0f;
    }
    default:
      return 0.0f;
  }
}

// Scales by 32767, so 1.0 gives 32767 and -1.0 gives -32767. The limits are applied before the
// cast because casting an out-of-range double is undefined.
int16_t floatToInt16(float x) {
  double v = std::round(static_cast<double>(x) * 32767.0);  // half away from zero
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// A call may return nothing while it gathers input, and a later one returns the rest. The format
// must have passed newPCMConverter, or the division by the frame size below could be by zero.
std::vector<uint8_t> pcmConverter::convert(std::span<const uint8_t> data, int64_t frames, bool silent) {
  std::vector<uint8_t> out;
  if (frames <= 0) return out;
  if (format == kPipelineFormat) {
    if (silent) return std::vector<uint8_t>(static_cast<size_t>(frames) * 2, 0);
    // Already in pipeline form, the bytes are copied as they are; the mask drops an odd trailing
    // byte so that no half sample gets in.
    size_t n = std::min(static_cast<size_t>(frames) * 2, data.size() & ~static_cast<size_t>(1));
    return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  }

  if (silent) {
    // Silent frames ignore data but still enter mono as zeros, which keeps the timing and the
    // resampling window running.
    mono.insert(mono.end(), static_cast<size_t>(frames), 0.0f);
  } else {
    const size_t fb = static_cast<size_t>(format.frameBytes());
    const size_t bps = static_cast<size_t>(format.bytesPerSample());
    const size_t n = std::min(static_cast<size_t>(frames), data.size() / fb);
    const float inv = 1.0f / static_cast<float>(format.channels);
    mono.reserve(mono.size() + n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* frame = data.data() + i * fb;
      float sum = 0.0f;
      for (int c = 0; c < format.channels; ++c) sum += decodeSample(frame + static_cast<size_t>(c) * bps, format.encoding);
      mono.push_back(sum * inv);
    }
  }

  if (format.sampleRate == 16000) {
    out.reserve(mono.size() * 2);
    for (float s : mono) putInt16(out, floatToInt16(s));
    mono.clear();
    return out;
  }

  const double r = static_cast<double>(format.sampleRate) / 16000.0;
  const size_t len = mono.size();
  if (r > 1) {
    // Box averaging: each output sample is the mean over a window of r inputs.
    out.reserve(static_cast<size_t>(static_cast<double>(len) / r + 1) * 2);
    // At 44100 Hz r is 2.75625. The first window takes samples 0 and 1 whole and 0.75625 of sample
    // 2; the next starts with the remaining 0.24375 of sample 2. An incomplete window waits for
    // the next packet.
    while (pos + r <= static_cast<double>(len)) {
      const double c = pos + r;
      const auto i = static_cast<size_t>(std::floor(pos));
      const auto e = static_cast<size_t>(std::floor(c));
      double sum;
      if (i == e) {
        sum = (c - pos) * mono[i];
      } else {
        sum = (static_cast<double>(i + 1) - pos) * mono[i];
        for (size_t k = i + 1; k < e; ++k) sum += mono[k];
        if (c - static_cast<double>(e) > 0 && e < len) sum += (c - static_cast<double>(e)) * mono[e];
      }
      putInt16(out, floatToInt16(static_cast<float>(sum / r)));
      pos = c;
    }
  } else {
    // Linear interpolation between neighbours.
    out.reserve(static_cast<size_t>(static_cast<double>(len) / r + 1) * 2);
    // Needs the right-hand neighbour, so the last sample stays for the next packet. At 8000 Hz r
    // is 0.5: samples a, b give a and (a + b) / 2, and b is kept.
    while (static_cast<size_t>(std::floor(pos)) + 1 < len) {
      const auto i = static_cast<size_t>(std::floor(pos));
      const auto f = static_cast<float>(pos - static_cast<double>(i));
      putInt16(out, floatToInt16(f * mono[i + 1] + (1.0f - f) * mono[i]));
      pos += r;
    }
  }
  const auto k = static_cast<size_t>(std::floor(pos));
  // Drops the consumed samples and moves pos back by as many, leaving only its fraction. 100
  // frames at 48000 Hz give 33 outputs; pos goes from 99 to 0 and one sample remains.
  if (k > 0) {
    const size_t drop = std::min(k, mono.size());
    mono.erase(mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(drop));
    pos -= static_cast<double>(k);
  }
  return out;
}

void chunkFramer::push(std::span<const uint8_t> pcm) { buf_.insert(buf_.end(), pcm.begin(), pcm.end()); }

// Takes one chunk from the front, so callers loop until nothing comes back.
std::optional<stt::Chunk> chunkFramer::next() {
  if (buf_.size() < kChunkBytes) return std::nullopt;
  stt::Chunk c(buf_.begin(), buf_.begin() + kChunkBytes);
  buf_.erase(buf_.begin(), buf_.begin() + kChunkBytes);
  return c;
}

// Consumes what it copies, so those bytes are not sent again. With an empty buffer the chunk is
// all zeros.
stt::Chunk chunkFramer::padSilence() {
  size_t n = std::min(buf_.size(), kChunkBytes);
  stt::Chunk c(kChunkBytes, 0);
  std::copy(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n), c.begin());
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
  return c;
}

}  // namespace quorlex::audio::detail
