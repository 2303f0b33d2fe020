// The wave format record that audio clients are initialised with and that
// GetMixFormat reports (the WAVEFORMATEXTENSIBLE layout, field for field).
#pragma once

#include <array>
#include <cstdint>

namespace quorlex::platform::wasapi {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
};

inline constexpr Guid KSDATAFORMAT_SUBTYPE_PCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr Guid KSDATAFORMAT_SUBTYPE_IEEE_FLOAT{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Extra bytes after the basic fields of an extensible format.
inline constexpr uint16_t kExtensibleExtraSize = 22;

struct WaveFormatExtensible {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t size = 0;  // extra bytes that follow; 22 for the extensible fields below
  uint16_t validBits = 0;
  uint32_t channelMask = 0;
  Guid subFormat;

  bool operator==(const WaveFormatExtensible&) const = default;
};

}  // namespace quorlex::platform::wasapi
