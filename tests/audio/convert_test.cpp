// Format conversion, framing, mixing and the small texts of the capture.
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "internal/audio/detail/convert.h"
#include "internal/audio/detail/front.h"
#include "internal/audio/detail/stream.h"
#include "internal/audio/detail/watch.h"

namespace quorlex::audio::detail {
namespace {

namespace wasapi = platform::wasapi;

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
  // The bytes are the samples' memory as it stands, in the machine's own byte order; an int16_t of
  // 1 becomes 01 00 on a little-endian machine.
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Packs each value into three bytes, lowest first, and drops the top byte. -0x800000 becomes 00 00
// 80, so the sign survives in bit 23 of the packed sample.
std::vector<uint8_t> Int24(const std::vector<int32_t>& v) {
  std::vector<uint8_t> b;
  for (int32_t x : v) {
    b.push_back(static_cast<uint8_t>(x));
    b.push_back(static_cast<uint8_t>(x >> 8));
    b.push_back(static_cast<uint8_t>(x >> 16));
  }
  return b;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& pcm) {
  // Integer division leaves out an odd last byte, so the copy below stays inside both buffers.
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

// The result is dereferenced without a check, so pass just formats that newPCMConverter accepts. A
// converter keeps leftover input and a read position between calls, which is why each stream in
// these tests gets its own.
pcmConverter Converter(int rate, int channels, sampleEncoding enc) { return *newPCMConverter({rate, channels, enc}); }

TEST(Converter, FormatsToPipelinePcm) {
  struct Case {
    const char* name;
    pcmFormat format;
    std::vector<uint8_t> data;
    int frames;
    std::vector<int16_t> want;
  };
  // Integer and float samples meet on a scale of -1 to 1 and leave it times 32767. The stereo pair
  // 0.5 and 0.5 averages to 0.5, and 0.5 * 32767 = 16383.5 rounds to 16384. 24-bit 0x400000 is
  // also half of full scale and gives the same number. INT32_MIN is -1.0 and gives -32767; -32768
  // comes out just for input below -1.0. In the second pass-through case five bytes hold two whole
  // samples, so the ten claimed frames yield two.
  const Case cases[] = {
      {"pass-through copies", kPipelineFormat, Bytes<int16_t>({1, -2, 300}), 3, {1, -2, 300}},
      {"pass-through stops at the data", kPipelineFormat, {1, 0, 2, 0, 3}, 10, {1, 2}},
      {"stereo float downmix at 16 kHz", {16000, 2, encodingFloat32}, Bytes<float>({0.5f, 0.5f, 1.0f, -1.0f}), 2,
       {16384, 0}},
      {"24-bit", {16000, 1, encodingInt24}, Int24({0x400000, -0x800000, 0x7fffff}), 3, {16384, -32767, 32767}},
      {"32-bit", {16000, 1, encodingInt32}, Bytes<int32_t>({0x40000000, INT32_MIN}), 2, {16384, -32767}},
      {"16-bit stereo", {16000, 2, encodingInt16}, Bytes<int16_t>({16384, 0, -32768, -32768}), 2, {8192, -32767}},
      {"clamps and zeroes NaN", {16000, 1, encodingFloat32}, Bytes<float>({1.5f, -1.5f, std::nanf(""), -1.0f}), 4,
       {32767, -32768, 0, -32767}},
      {"infinity is no sample", {16000, 1, encodingFloat32}, Bytes<float>({INFINITY, 0.25f}), 2, {0, 8192}},
  };
  for (const auto& c : cases) {
    // A fresh converter for each case keeps held-back samples of one format out of the next.
    pcmConverter conv = *newPCMConverter(c.format);
    EXPECT_EQ(Samples(conv.convert(c.data, c.frames, false)), c.want) << c.name;
  }
}

TEST(Converter, DownsamplesByBoxAveraging) {
  // 48 kHz stereo float, the usual mix format: 3 inputs per output.
  pcmConverter conv = Converter(48000, 2, encodingFloat32);
  // 480 frames at 48 kHz are 10 ms, which is 160 samples at 16 kHz.
  std::vector<float> in;
  for (int i = 0; i < 480; ++i) {
    // Both channels get the same value, so the downmix leaves it unchanged and the window mean is
    // (0.3 + 0.6 + 0.6) / 3.
    float v = (i % 3 == 0) ? 0.3f : 0.6f;  // mean over each window of 3: 0.5
    in.push_back(v);
    in.push_back(v);
  }
  auto out = Samples(conv.convert(Bytes(in), 480, false));
  ASSERT_EQ(out.size(), 160u);
  for (int16_t s : out) EXPECT_EQ(s, 16384);
  // 480 divides evenly by 3, so no input may be left waiting and the read position must be back
  // below one sample. A remainder here would grow with each packet.
  EXPECT_TRUE(conv.mono.empty());
  EXPECT_LT(conv.pos, 1.0);
}

TEST(Converter, FractionalRateIsContinuousAcrossPacketsOfAnySize) {
  // 44.1 kHz: ratio 2.75625. One big packet and many odd ones give the same PCM.
  std::vector<int16_t> tone(4410 * 2);
  // The tone is 8820 samples, or 200 ms, long enough for the fractional read position to pass over
  // many window boundaries.
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 44100));
  }
  auto bytes = Bytes(tone);
  pcmConverter whole = Converter(44100, 1, encodingInt16);
  auto want = whole.convert(bytes, static_cast<int64_t>(tone.size()), false);

  pcmConverter pieces = Converter(44100, 1, encodingInt16);
  std::vector<uint8_t> got;
  // The sizes repeat in a cycle. Pieces of 1 and 2 are shorter than one window of 2.75625 samples,
  // so their input has to be carried into the next call.
  const size_t sizes[] = {1, 2, 7, 441, 13, 100, 3, 1000};
  size_t at = 0;
  for (size_t k = 0; at < tone.size(); ++k) {
    // The last piece is cut to what is left. Positions count samples, hence the factor 2 when the
    // byte span is taken.
    size_t n = std::min(sizes[k % std::size(sizes)], tone.size() - at);
    auto out = pieces.convert(std::span(bytes).subspan(at * 2, n * 2), static_cast<int64_t>(n), false);
    // Just the very first piece is sure to give nothing. A later piece of one sample can complete
    // a window together with what was carried over.
    if (n == 1 && k == 0) EXPECT_TRUE(out.empty()) << "one input sample cannot complete a window";
    got.insert(got.end(), out.begin(), out.end());
    at += n;
  }
  // The same samples, up to rounding of the read position.
  auto a = Samples(got), b = Samples(want);
  // Adding the ratio in many small steps may push the last window just past the end or just inside
  // it, so the lengths may differ by one. The expected length is 8820 / 2.75625 = 3200.
  ASSERT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 1.0);
  EXPECT_NEAR(static_cast<double>(b.size()), tone.size() / 2.75625, 1.0);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) ASSERT_NEAR(a[i], b[i], 1) << i;
}

TEST(Converter, UpsamplesByLinearInterpolationAndHoldsTheLastSample) {
  pcmConverter conv = Converter(8000, 1, encodingFloat32);
  // The ratio is 0.5 input samples per output. Position 0 gives 0.0 and position 0.5 gives 0.25,
  // which is 8192; position 1 would need a sample to the right of 0.5, so it has to wait.
  EXPECT_EQ(Samples(conv.convert(Bytes<float>({0.0f, 0.5f}), 2, false)), (std::vector<int16_t>{0, 8192}));
  ASSERT_EQ(conv.mono.size(), 1u);  // 0.5 waits for its right neighbour
  // With 1.0 in place, the held 0.5 gives 16384 and the midpoint 0.75 gives 0.75 * 32767 =
  // 24575.25, rounded to 24575. The 1.0 is now the sample that waits.
  EXPECT_EQ(Samples(conv.convert(Bytes<float>({1.0f}), 1, false)), (std::vector<int16_t>{16384, 24575}));
}

TEST(Converter, SilentPacketsGiveZeros) {
  pcmConverter native = Converter(48000, 2, encodingFloat32);
  // A silent packet brings no data, so its length comes from the frame count: 480 frames at 48 kHz
  // become 160 samples, or 320 bytes. The pass-through format must give the same 320 bytes for 160
  // frames.
  auto out = native.convert({}, 480, true);
  EXPECT_EQ(out, std::vector<uint8_t>(320, 0));
  pcmConverter pass = *newPCMConverter(kPipelineFormat);
  EXPECT_EQ(pass.convert({}, 160, true), std::vector<uint8_t>(320, 0));
  EXPECT_TRUE(pass.convert({}, 0, true).empty());
}

TEST(Converter, FloatToInt16Rounding) {
  struct Case {
    float in;
    int16_t want;
  };
  // Halves round away from zero on both sides: 16383.5 becomes 16384 and -16383.5 becomes -16384.
  // Clamping follows the int16_t range, so -2.0 reaches -32768 while -1.0 stops at -32767.
  for (auto c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.5f, 16384}, Case{-0.5f, -16384}, Case{2.0f, 32767},
                 Case{-2.0f, -32768}, Case{0.25f, 8192}, Case{-0.25f, -8192}}) {
    EXPECT_EQ(floatToInt16(c.in), c.want) << c.in;
  }
}

// Describes 48 kHz stereo. The defaults suit the plain tags; an extensible format must also pass
// its extension size and sub-format.
waveFormatExtensible Wave(uint16_t tag, uint16_t bits, uint16_t size = 0, wasapi::Guid sub = {}) {
  waveFormatExtensible f;
  f.formatTag = tag;
  f.channels = 2;
  f.samplesPerSec = 48000;
  f.bitsPerSample = bits;
  // Bytes per frame for two channels: 24 bits give 2 * 24 / 8 = 6.
  f.blockAlign = static_cast<uint16_t>(2 * bits / 8);
  f.size = size;
  f.subFormat = sub;
  return f;
}

TEST(ParseWaveFormat, TagsAndSubFormats) {
  struct Case {
    waveFormatExtensible format;
    sampleEncoding want;  // encodingNone: refused
    const char* error;
  };
  // A sub-format that is neither PCM nor float, so the 32 bits beside it must not be enough to be
  // accepted.
  const wasapi::Guid other{0x12345678, 0, 0, {}};
  // The tag, the bit depth and, for extensible formats, the sub-format must all agree. An
  // extension size of 21 is one byte short of the 22 that hold the sub-format, so that case is
  // refused although PCM at 16 bits would be fine. Float at 16 bits is refused too, since float is
  // taken at 32 bits.
  const Case cases[] = {
      {Wave(wasapi::WAVE_FORMAT_PCM, 16), encodingInt16, ""},
      {Wave(wasapi::WAVE_FORMAT_PCM, 24), encodingInt24, ""},
      {Wave(wasapi::WAVE_FORMAT_PCM, 32), encodingInt32, ""},
      {Wave(wasapi::WAVE_FORMAT_IEEE_FLOAT, 32), encodingFloat32, ""},
      {Wave(wasapi::WAVE_FORMAT_EXTENSIBLE, 24, 22, wasapi::KSDATAFORMAT_SUBTYPE_PCM), encodingInt24, ""},
      {Wave(wasapi::WAVE_FORMAT_EXTENSIBLE, 32, 22, wasapi::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), encodingFloat32, ""},
      {Wave(wasapi::WAVE_FORMAT_PCM, 8), encodingNone, "不支持的 WASAPI 采样格式（tag=0x1 bits=8）"},
      {Wave(wasapi::WAVE_FORMAT_IEEE_FLOAT, 64), encodingNone, "不支持的 WASAPI 采样格式（tag=0x3 bits=64）"},
      {Wave(wasapi::WAVE_FORMAT_EXTENSIBLE, 32, 22, other), encodingNone,
       "不支持的 WASAPI 采样格式（tag=0xfffe bits=32）"},
      {Wave(wasapi::WAVE_FORMAT_EXTENSIBLE, 16, 21, wasapi::KSDATAFORMAT_SUBTYPE_PCM), encodingNone,
       "不支持的 WASAPI 采样格式（tag=0xfffe bits=16）"},
      {Wave(wasapi::WAVE_FORMAT_EXTENSIBLE, 16, 22, wasapi::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), encodingNone,
       "不支持的 WASAPI 采样格式（tag=0xfffe bits=16）"},
  };
  for (const auto& c : cases) {
    auto got = parseWaveFormat(c.format);
    if (c.want == encodingNone) {
      ASSERT_FALSE(got.has_value());
      // The message shows the outer tag in hex even for an extensible format, so 0xfffe appears
      // there and not the sub-format.
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, (pcmFormat{48000, 2, c.want}));
    }
  }
}

TEST(NewPCMConverter, RefusesUnusableFormats) {
  // Each case spoils one field and leaves the other two usable, so a check that is dropped shows
  // up alone. The encoding is printed as its enum number.
  for (auto [f, text] : {std::pair{pcmFormat{0, 2, encodingInt16}, "不支持的音频格式：rate=0 ch=2 enc=1"},
                         std::pair{pcmFormat{48000, 0, encodingFloat32}, "不支持的音频格式：rate=48000 ch=0 enc=4"},
                         std::pair{pcmFormat{48000, 2, encodingNone}, "不支持的音频格式：rate=48000 ch=2 enc=0"}}) {
    auto c = newPCMConverter(f);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), text);
  }
}

TEST(ChunkFramer, CutsExactChunksAndPadsWithZeros) {
  chunkFramer f;
  std::vector<uint8_t> data(7000);
  // Values run from 1 to 251 and are never zero, so padding can be told from data. The period does
  // not divide 3200, so a chunk cut at the wrong place would not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 + 1);
  // 3000 bytes are less than the 3200 of one chunk, so nothing may come out yet and the bytes must
  // be kept for the next push.
  f.push(std::span(data).first(3000));
  EXPECT_FALSE(f.next().has_value());
  f.push(std::span(data).subspan(3000));
  auto a = f.next();
  auto b = f.next();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(f.next().has_value());
  EXPECT_EQ(*a, std::vector<uint8_t>(data.begin(), data.begin() + 3200));
  EXPECT_EQ(*b, std::vector<uint8_t>(data.begin() + 3200, data.begin() + 6400));
  // 7000 - 2 * 3200 leaves 600 bytes, which padSilence fills up to a whole chunk and removes from
  // the buffer.
  auto pad = f.padSilence();
  ASSERT_EQ(pad.size(), 3200u);
  EXPECT_TRUE(std::equal(data.begin() + 6400, data.end(), pad.begin()));
  EXPECT_TRUE(std::all_of(pad.begin() + 600, pad.end(), [](uint8_t x) { return x == 0; }));
  EXPECT_EQ(f.buffered(), 0u);
  // An empty framer still gives a full chunk of zeros, not an empty one.
  EXPECT_EQ(f.padSilence(), stt::Chunk(3200, 0));
}

TEST(Mix, AveragesOverTheShorterBlock) {
  auto block = [](std::vector<int16_t> v) { return Bytes(v); };
  struct Case {
    stt::Chunk a, b, want;
  };
  // Two full-scale samples must average to 32767, so the sum needs more than 16 bits. -100 and
  // -301 add up to -401 and give -200. When one side is empty the other passes through at its full
  // level instead of being halved or cut to nothing.
  const Case cases[] = {
      {block({100, -100, 32767}), block({300, -301, 32767}), block({200, -200, 32767})},
      {block({3, -3}), block({0, 0}), block({1, -1})},  // halves truncate toward zero
      {block({10, 20, 30}), block({30}), block({20})},
      {block({10, 20}), {}, block({10, 20})},
      {{}, block({5}), block({5})},
      {{}, {}, {}},
      {{0x10, 0x00, 0x7f}, {0x30, 0x00, 0x01}, {0x20, 0x00, 0x00}},  // a trailing odd byte stays 0
  };
  for (const auto& c : cases) EXPECT_EQ(mix(c.a, c.b), c.want);
  // 3200 and 1600 bytes give 1600: the surplus of the longer block is not part of the result.
  EXPECT_EQ(mix(stt::Chunk(3200, 0), stt::Chunk(1600, 0)).size(), 1600u);
}

TEST(HelperArgs, SourceAndPositiveExcludedIDs) {
  using V = std::vector<std::string>;
  // Zero and negative ids are left out and the rest keep their order. If none remain, the flag
  // itself is absent, so the program never gets an empty list.
  EXPECT_EQ(helperArgs("system", {0, 4321, -1, 88}), (V{"--source", "system", "--exclude-pid", "4321,88"}));
  // Exclusion concerns what the machine plays, so the microphone source ignores the ids.
  EXPECT_EQ(helperArgs("mic", {0, 4321, -1, 88}), (V{"--source", "mic"}));
  EXPECT_EQ(helperArgs("system", {0, -5}), (V{"--source", "system"}));
  EXPECT_EQ(helperArgs("system", {}), (V{"--source", "system"}));
}

TEST(LineTail, KeepsTheLastLines) {
  lineTail tail(20);
  EXPECT_EQ(tail.String(), "");
  for (int i = 1; i <= 25; ++i) tail.add("line " + std::to_string(i));
  std::string want;
  for (int i = 6; i <= 25; ++i) want += (i > 6 ? " | " : "") + ("line " + std::to_string(i));
  EXPECT_EQ(tail.String(), want);
}

TEST(EndpointErrors, TextsBySourceAndHresult) {
  struct Case {
    const char* source;
    wasapi::HRESULT hr;
    const char* want;
  };
  // Refused access is reported as a permission problem for the microphone, but as a plain start
  // failure with the code for system sound. A missing device also gets its own text for each
  // source. Unknown codes are padded to six hex digits: 0x1234 prints as 0x001234, while an
  // eight-digit code is printed whole.
  const Case cases[] = {
      {"mic", wasapi::E_ACCESSDENIED, "采集程序退出：microphone permission denied"},
      {"system", wasapi::E_ACCESSDENIED, "启动采集程序失败：WASAPI HRESULT 0x80070005"},
      {"mic", wasapi::E_NOTFOUND, "未检测到可用的麦克风输入设备，请先连接麦克风（或在系统声音设置中启用输入设备）后再试。"},
      {"system", wasapi::E_NOTFOUND,
       "未检测到可用的音频输出设备，请先连接耳机或音箱（或在系统声音设置中启用播放设备）后再试。"},
      {"mic", wasapi::AUDCLNT_E_DEVICE_IN_USE,
       "音频设备正被其他程序以独占模式占用，请先关闭该程序或在系统声音设置中关闭独占模式后再试。"},
      {"system", wasapi::S_OK, "启动采集程序失败：WASAPI HRESULT 0x000000"},
      {"system", 0x1234, "启动采集程序失败：WASAPI HRESULT 0x001234"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatEndpointError(c.source, c.hr).message(), c.want) << c.source << c.hr;
}

TEST(Watcher, FilterDropsSelfAndBackgroundProcessesOnly) {
  // 99 plays the part of the own process, so "zoom" is dropped by its id and not by its name. The
  // other dropped entries go by name, whatever their case or ending, and both players and
  // recorders are among them.
  std::vector<AudioProcess> in = {
      {10, "firefox", false, true},   {11, "Explorer.EXE", false, true}, {12, "SearchHost.exe.bak", true, false},
      {13, "QuorlexSpeak", false, true}, {14, "", true, false},        {99, "zoom", true, true},
      {15, "com.apple.cmio.x", true, false}, {16, "pacat", false, true},
  };
  auto out = filterAudioProcesses(in, 99);
  std::vector<int> pids;
  for (const auto& p : out) pids.push_back(p.PID);
  // Survivors keep their input order. The nameless process 14 stays, since a name that could not
  // be read is no proof of a background process.
  EXPECT_EQ(pids, (std::vector<int>{10, 14, 16}));
  EXPECT_FALSE(isBackgroundAudio(""));
  EXPECT_TRUE(isBackgroundAudio("quorlex-speak"));
  // The program's name counts at the start of a process name, not anywhere inside it.
  EXPECT_FALSE(isBackgroundAudio("myquorlex"));
}

}  // namespace
}  // namespace quorlex::audio::detail
