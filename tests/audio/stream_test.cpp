// Opening, reading and closing streams on the scripted platform.
#include <gtest/gtest.h>

#include "internal/audio/detail/stream.h"
#include "tests/audio/scripted_fixture.h"

namespace quorlex::audio::detail {
namespace {

using namespace std::chrono_literals;
using testing::Count;
using testing::Device;
using testing::MixFormat;
using testing::Pcm16Packet;

// Each test drives the stream code against a scripted platform that logs its calls and counts its
// live objects. Tests add devices, choose defaults, call Open and then check the stream, the log
// or the object count.
class StreamTest : public ::testing::Test {
 protected:
  // Table tests call this again for every case, which replaces the platform, the enumerator and
  // env_.platform together. Without that, call logs, devices and live objects would carry over
  // from the case before. micDenied_ keeps its value.
  void SetUp() override {
    platform_ = std::make_shared<wasapi::ScriptedPlatform>();
    env_.platform = platform_;
    // The lambda reads micDenied_ when it is called, so a test can flip the flag after SetUp and
    // before Open.
    env_.microphoneDenied = [this] { return micDenied_; };
    ASSERT_EQ(platform_->CreateDeviceEnumerator(&enumerator_), wasapi::S_OK);
  }
  base::Result<std::unique_ptr<wasapiStream>> Open(const std::string& source) {
    return openWASAPIStream(env_, *enumerator_, source);
  }

  std::shared_ptr<wasapi::ScriptedPlatform> platform_;
  std::shared_ptr<wasapi::DeviceEnumerator> enumerator_;
  streamEnv env_;
  bool micDenied_ = false;
};

// When the device accepts automatic conversion, the stream delivers the pipeline format and no mix
// format is needed. The multimedia default is the endpoint chosen.
TEST_F(StreamTest, AutomaticConversionFirstWithThePipelineFormat) {
  platform_->AddDevice(Device("out"));
  platform_->SetDefault(wasapi::eRender, "out");
  auto s = Open("system");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->converter.format, kPipelineFormat);
  EXPECT_EQ((*s)->role, wasapi::eMultimedia);
  EXPECT_EQ((*s)->endpointID, "out");
  EXPECT_EQ((*s)->dataFlow, static_cast<uint32_t>(wasapi::eRender));
  auto calls = platform_->Calls();
  // The log line holds the whole request: the buffer length is in 100 ns units, so 2000000 is 200
  // ms, and the format is 16 kHz mono s16 PCM.
  EXPECT_EQ(Count(calls, "Initialize out flags=0x88020000 buffer=2000000 period=0 16000Hz/1ch/16bit/tag0x1"), 1);
  EXPECT_EQ(Count(calls, "Start out"), 1);
  (*s)->close();
  (*s)->close();
  // close() ran twice above, yet the device was stopped once: a second close has no effect on it.
  EXPECT_EQ(Count(platform_->Calls(), "Stop out"), 1);
  EXPECT_EQ(platform_->LiveObjects(), 1);  // the enumerator

  platform_->AddDevice(Device("in", wasapi::eCapture));
  platform_->SetDefault(wasapi::eCapture, "in");
  auto m = Open("mic");
  ASSERT_TRUE(m.has_value());
  // A microphone is captured directly, so its flags are 0x88000000. The render endpoint's
  // 0x88020000 adds 0x20000, the WASAPI loopback flag.
  EXPECT_EQ(Count(platform_->Calls(), "Initialize in flags=0x88000000"), 1);
  EXPECT_EQ((*m)->dataFlow, static_cast<uint32_t>(wasapi::eCapture));
}

TEST_F(StreamTest, RefusedConversionFallsBackToTheMixFormat) {
  auto d = Device("out");
  // Refusing only the automatic conversion leaves the native attempt to succeed, which isolates
  // the fallback.
  d.autoConvertHr = wasapi::AUDCLNT_E_UNSUPPORTED_FORMAT;
  platform_->AddDevice(d);
  platform_->SetDefault(wasapi::eRender, "out");
  auto s = Open("system");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->converter.format, (pcmFormat{48000, 2, encodingFloat32}));
  // The conversion flags are gone and loopback remains. Tag 0xfffe is WAVE_FORMAT_EXTENSIBLE, so
  // the device's own mix format was passed on.
  EXPECT_EQ(Count(platform_->Calls(), "Initialize out flags=0x20000 buffer=2000000 period=0 48000Hz/2ch/32bit/tag0xfffe"),
            1);

  // 480 stereo float frames become 160 samples.
  wasapi::ScriptedPacket p;
  p.frames = 480;
  // A stereo float frame is 2 * 4 = 8 bytes, so the packet holds 3840 bytes.
  p.data.assign(480 * 8, 0);
  platform_->Push("out", p);
  chunkFramer framer;
  ASSERT_TRUE((*s)->readPackets(framer).has_value());
  // 480 frames at 48 kHz last 10 ms, which is 160 samples at 16 kHz; at 2 bytes each that makes
  // 320 bytes.
  EXPECT_EQ(framer.buffered(), 320u);
}

// Every case starts from a device that refuses automatic conversion, so the fault set up by the
// case is met on the way through the mix format fallback, or is the one reported.
TEST_F(StreamTest, MixFormatFailures) {
  struct Case {
    const char* name;
    std::function<void(wasapi::ScriptedDevice&)> setup;
    std::string want;
  };
  // This sub-format is neither the PCM nor the float GUID, so the format cannot be recognised
  // although its tag and bit depth look ordinary.
  const wasapi::Guid other{0x42, 0, 0, {}};
  // The expected texts tell the failing step apart. A null mix format comes with a successful
  // HRESULT, which is why that case prints 0x000000. A device held in exclusive mode gets advice
  // for the user instead of a code, whether Initialize or Start reports it.
  const Case cases[] = {
      {"no mix format", [](auto& d) { d.mixFormatNull = true; }, "启动采集程序失败：GetMixFormat HRESULT 0x000000"},
      {"mix format fails", [](auto& d) { d.mixFormatHr = wasapi::E_FAIL; },
       "启动采集程序失败：GetMixFormat HRESULT 0x80004005"},
      {"odd sub-format",
       [&](auto& d) { d.mixFormat.subFormat = other; },
       "启动采集程序失败：不支持的 WASAPI 采样格式（tag=0xfffe bits=32）"},
      {"device in use", [](auto& d) { d.nativeHr = wasapi::AUDCLNT_E_DEVICE_IN_USE; },
       "音频设备正被其他程序以独占模式占用，请先关闭该程序或在系统声音设置中关闭独占模式后再试。"},
      {"activation refused", [](auto& d) { d.activateHr = wasapi::E_ACCESSDENIED; },
       "启动采集程序失败：WASAPI HRESULT 0x80070005"},
      {"no capture service", [](auto& d) { d.getServiceHr = wasapi::E_NOINTERFACE; },
       "启动采集程序失败：GetService(IAudioCaptureClient) HRESULT 0x80004002"},
      {"start fails", [](auto& d) { d.startHr = wasapi::AUDCLNT_E_DEVICE_IN_USE; },
       "音频设备正被其他程序以独占模式占用，请先关闭该程序或在系统声音设置中关闭独占模式后再试。"},
  };
  for (const auto& c : cases) {
    SetUp();
    auto d = Device("out");
    d.autoConvertHr = wasapi::AUDCLNT_E_UNSUPPORTED_FORMAT;
    // The case runs after the refusal is set and before AddDevice, so the platform receives the
    // finished script.
    c.setup(d);
    platform_->AddDevice(d);
    platform_->SetDefault(wasapi::eRender, "out");
    auto s = Open("system");
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().message(), c.want) << c.name;
    // A failed open must give back what it had acquired by then, however far it got; a later
    // failure such as Start has more to release than a refused activation.
    EXPECT_EQ(platform_->LiveObjects(), 1) << c.name << ": everything but the enumerator is released";
  }
}

// One endpoint may be the default of several roles, and it also appears in the device list. The
// search must remember what it has tried, or the same broken device would be opened again for each
// of those.
TEST_F(StreamTest, EachEndpointIsTriedOnceDefaultsFirst) {
  auto bad = Device("bad");
  bad.autoConvertHr = wasapi::E_FAIL;
  bad.nativeHr = wasapi::E_FAIL;
  platform_->AddDevice(bad);
  platform_->AddDevice(Device("good"));
  platform_->SetDefault(wasapi::eRender, "bad");  // the default of every role
  auto s = Open("system");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->endpointID, "good");
  // The device came from the list and not from a default role, so there is no role to record and
  // -1 stands for that.
  EXPECT_EQ((*s)->role, -1);
  auto calls = platform_->Calls();
  EXPECT_EQ(Count(calls, "Activate bad"), 2);  // one try: conversion, then the mix format
  // The numbers are the flow and the role: render is 0, multimedia 1, console 0 and communications
  // 2. All three roles are asked for even though each answers with the same endpoint.
  EXPECT_EQ(Count(calls, "GetDefaultAudioEndpoint 0 1"), 1);
  EXPECT_EQ(Count(calls, "GetDefaultAudioEndpoint 0 0"), 1);
  EXPECT_EQ(Count(calls, "GetDefaultAudioEndpoint 0 2"), 1);
  EXPECT_EQ(platform_->LiveObjects(), 3);  // the enumerator and the stream's client and capture client
}

// The message shown depends on what the search met: a real failure is reported with its own text,
// while a search that found no device falls back to the text for the source.
TEST_F(StreamTest, WhichErrorWinsWhenNothingOpens) {
  // No device at all: the missing-device text of the source.
  auto none = Open("mic");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "未检测到可用的麦克风输入设备，请先连接麦克风（或在系统声音设置中启用输入设备）后再试。");

  // The first error met is kept: a failing default role comes before the device.
  platform_->SetDefaultHr(wasapi::eRender, wasapi::eMultimedia, wasapi::E_ACCESSDENIED);
  auto busy = Device("busy");
  busy.autoConvertHr = wasapi::AUDCLNT_E_DEVICE_IN_USE;
  busy.nativeHr = wasapi::AUDCLNT_E_DEVICE_IN_USE;
  platform_->AddDevice(busy);
  // Only the console role points to the device, so the search meets the access error of the
  // multimedia role first and the device's own error second.
  platform_->SetDefault(wasapi::eRender, "busy", {wasapi::eConsole});
  auto s = Open("system");
  ASSERT_FALSE(s.has_value());
  // 0x80070005 is E_ACCESSDENIED from the role lookup. The exclusive mode text of the busy device
  // would mean that a later error had replaced the first.
  EXPECT_EQ(s.error().message(), "启动采集程序失败：WASAPI HRESULT 0x80070005");

  // A failing list and count end the search silently.
  SetUp();
  // Unlike a failing default role, a failing enumeration leaves no HRESULT behind, so the user
  // sees the same text as with no output device.
  platform_->SetKnobs({.enumHr = wasapi::E_FAIL});
  auto e = Open("system");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(),
            "未检测到可用的音频输出设备，请先连接耳机或音箱（或在系统声音设置中启用播放设备）后再试。");
}

TEST_F(StreamTest, DeniedMicrophoneTouchesNoDevice) {
  micDenied_ = true;
  platform_->AddDevice(Device("in", wasapi::eCapture));
  platform_->SetDefault(wasapi::eCapture, "in");
  auto s = Open("mic");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "采集程序退出：microphone permission denied");
  // The permission check comes before the first logged device call. The device added above would
  // have opened, so the refusal cannot be blamed on a missing microphone.
  EXPECT_TRUE(platform_->Calls().empty());
  // The system output needs no microphone permission.
  platform_->AddDevice(Device("out"));
  platform_->SetDefault(wasapi::eRender, "out");
  EXPECT_TRUE(Open("system").has_value());
}

// One call to readPackets takes packet after packet until something stops it. The audio read
// before the failure stays in the framer, so the caller can still use it.
TEST_F(StreamTest, ReadPacketsDrainsUntilTheDeviceIsInvalidated) {
  platform_->AddDevice(Device("out"));
  platform_->SetDefault(wasapi::eRender, "out");
  auto s = Open("system");
  ASSERT_TRUE(s.has_value());
  platform_->Push("out", Pcm16Packet(160, 1));
  wasapi::ScriptedPacket silent;
  silent.frames = 100;
  // The payload is deliberately not zero: the SILENT flag must win over the bytes, or 0x55 would
  // show up in the chunk.
  silent.data.assign(200, 0x55);
  silent.flags = wasapi::AUDCLNT_BUFFERFLAGS_SILENT;
  platform_->Push("out", silent);
  wasapi::ScriptedPacket nullData;
  nullData.frames = 40;
  // A packet without a data pointer still counts its 40 frames, and they must become silence
  // without the pointer being read.
  nullData.nullData = true;
  platform_->Push("out", nullData);
  // The failing size query ends the drain, so the 160 frames of this packet are not added.
  platform_->Push("out", testing::FailingPacket(wasapi::AUDCLNT_E_DEVICE_INVALIDATED));

  chunkFramer framer;
  auto r = (*s)->readPackets(framer);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kDeviceChanged));
  EXPECT_EQ(r.error().message(), "wasapi device changed");
  // 160 + 100 + 40 = 300 frames of 2 bytes each give 600 bytes.
  ASSERT_EQ(framer.buffered(), 600u);
  // 600 bytes do not fill a chunk, so padSilence completes it with zeros.
  auto chunk = framer.padSilence();
  EXPECT_EQ(chunk[0], 1);
  // Byte 318 is the low byte of sample index 159, whose value is 1 + 159 = 160.
  EXPECT_EQ(chunk[318], 160);
  // Bytes from 320 on cover the flagged packet, the packet without data and the padding, which
  // must all be zero.
  EXPECT_TRUE(std::all_of(chunk.begin() + 320, chunk.end(), [](uint8_t b) { return b == 0; }));
}

// An invalidated device yields the device-changed text from GetBuffer as well as from the size
// query. Other failures name the call that failed and its HRESULT.
TEST_F(StreamTest, ReadPacketsFailureTexts) {
  struct Case {
    wasapi::ScriptedPacket packet;
    std::string want;
  };
  const Case cases[] = {
      {testing::FailingPacket(wasapi::E_FAIL), "采集程序退出：GetNextPacketSize HRESULT 0x80004005"},
      {testing::FailingPacket(wasapi::S_OK, wasapi::AUDCLNT_E_DEVICE_INVALIDATED), "wasapi device changed"},
      {testing::FailingPacket(wasapi::S_OK, wasapi::AUDCLNT_E_OUT_OF_ORDER),
       "采集程序退出：GetBuffer HRESULT 0x88890007"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh platform, so that no packet or device of the previous case is left
    // in the queue.
    SetUp();
    platform_->AddDevice(Device("out"));
    platform_->SetDefault(wasapi::eRender, "out");
    auto s = Open("system");
    ASSERT_TRUE(s.has_value());
    platform_->Push("out", c.packet);
    chunkFramer framer;
    auto r = (*s)->readPackets(framer);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// The helper reports which of its two steps failed: finding the default endpoint or reading its
// id.
TEST_F(StreamTest, DefaultEndpointID) {
  EXPECT_EQ(defaultEndpointID(*enumerator_, wasapi::eRender, wasapi::eConsole).error().message(),
            "GetDefaultAudioEndpoint HRESULT 0x80070490");
  auto d = Device("out");
  platform_->AddDevice(d);
  platform_->SetDefault(wasapi::eRender, "out");
  EXPECT_EQ(*defaultEndpointID(*enumerator_, wasapi::eRender, wasapi::eConsole), "out");
  // The same device is added again with a failing GetId, which needs an empty platform. The lookup
  // now succeeds and the second step fails.
  SetUp();
  d.getIdHr = wasapi::E_OUTOFMEMORY;
  platform_->AddDevice(d);
  platform_->SetDefault(wasapi::eRender, "out");
  EXPECT_EQ(defaultEndpointID(*enumerator_, wasapi::eRender, wasapi::eConsole).error().message(),
            "IMMDevice.GetId HRESULT 0x8007000e");
}

// Process loopback is activated asynchronously, so these tests shorten the wait to 200 ms.
// Overriding SetUp keeps that timeout in the table tests too, because their repeated SetUp calls
// come here.
class ProcessLoopbackTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    env_.activationTimeout = 200ms;
  }
};

TEST_F(ProcessLoopbackTest, OpensWithThePipelineFormatFirst) {
  platform_->SetActivation({});
  auto s = openProcessLoopback(env_, 4321);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // The stream belongs to a process and not to an endpoint, so there is no role and no endpoint id
  // to store.
  EXPECT_EQ((*s)->role, -1);
  EXPECT_EQ((*s)->endpointID, "");
  EXPECT_EQ((*s)->converter.format, kPipelineFormat);
  auto calls = platform_->Calls();
  EXPECT_EQ(Count(calls, "ActivateAudioInterfaceAsync process-loopback type=1 pid=4321 mode=1"), 1);
  // The first attempt asks for the pipeline format with loopback alone, without the automatic
  // conversion flags used for ordinary endpoints.
  EXPECT_EQ(Count(calls, "Initialize process-loopback flags=0x20000 buffer=2000000 period=0 16000Hz/1ch/16bit/tag0x1"),
            1);
}

TEST_F(ProcessLoopbackTest, FormatAttemptsInOrder) {
  wasapi::ScriptedActivation a;
  // Each Initialize takes the next result from this list. Two refusals use up the plain pipeline
  // format and the one with automatic conversion, so the third attempt, 48 kHz stereo float,
  // succeeds.
  a.initializeHrs = {wasapi::AUDCLNT_E_UNSUPPORTED_FORMAT, wasapi::AUDCLNT_E_UNSUPPORTED_FORMAT};
  platform_->SetActivation(a);
  auto s = openProcessLoopback(env_, 7);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->converter.format, (pcmFormat{48000, 2, encodingFloat32}));
  auto calls = platform_->Calls();
  EXPECT_EQ(Count(calls, "Initialize process-loopback flags=0x88020000"), 1);
  // Tag 0x3 is the plain IEEE float tag, not the extensible one seen with a device's mix format.
  EXPECT_EQ(Count(calls, "Initialize process-loopback flags=0x20000 buffer=2000000 period=0 48000Hz/2ch/32bit/tag0x3"),
            1);
}

TEST_F(ProcessLoopbackTest, FailureTexts) {
  struct Case {
    const char* name;
    wasapi::ScriptedActivation activation;
    std::string want;
  };
  // Builds a default activation and lets the case change only the field it is about.
  auto with = [](auto f) {
    wasapi::ScriptedActivation a;
    f(a);
    return a;
  };
  const Case cases[] = {
      {"no such procedure", with([](auto& a) { a.available = false; }),
       "process loopback unavailable: Failed to find ActivateAudioInterfaceAsync procedure in mmdevapi.dll: The "
       "specified procedure could not be found."},
      {"call refused", with([](auto& a) { a.callHr = wasapi::E_INVALIDARG; }),
       "ActivateAudioInterfaceAsync HRESULT 0x80070057"},
      {"activation failed", with([](auto& a) { a.resultHr = wasapi::E_ACCESSDENIED; }),
       "process loopback activation HRESULT 0x80070005"},
      {"no client", with([](auto& a) { a.deliverClient = false; }), "process loopback activation HRESULT 0x000000"},
      {"never completes", with([](auto& a) { a.completeAfter.reset(); }), "process loopback activation timed out"},
      {"no format",
       with([](auto& a) {
         // The text names the second and third results: 0x88890008 is the unsupported format and
         // 0x88890004 the invalidated device. The E_FAIL of the first attempt does not appear.
         a.initializeHrs = {wasapi::E_FAIL, wasapi::AUDCLNT_E_UNSUPPORTED_FORMAT, wasapi::AUDCLNT_E_DEVICE_INVALIDATED};
       }),
       "process loopback Initialize HRESULT 0x88890008 (then 0x88890004)"},
      {"no service", with([](auto& a) { a.getServiceHr = wasapi::E_NOINTERFACE; }),
       "process loopback GetService HRESULT 0x80004002"},
      {"no start", with([](auto& a) { a.startHr = wasapi::E_FAIL; }), "process loopback Start HRESULT 0x80004005"},
  };
  for (const auto& c : cases) {
    SetUp();
    platform_->SetActivation(c.activation);
    auto s = openProcessLoopback(env_, 7);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().message(), c.want) << c.name;
    // The platform's completion thread lets go of its operation a moment
    // later; one that never completed still holds its client.
    if (c.activation.completeAfter) {
      // Polls for at most 200 * 5 ms = 1 s and stops as soon as only the enumerator is left,
      // because the release happens on another thread.
      for (int i = 0; i < 200 && platform_->LiveObjects() != 1; ++i) std::this_thread::sleep_for(5ms);
      EXPECT_EQ(platform_->LiveObjects(), 1) << c.name;
    }
  }
}

// The caller gives up while the operation is still running. Its completion must neither reach the
// next activation nor keep the unclaimed client alive.
TEST_F(ProcessLoopbackTest, ALateCompletionIsDroppedAndReleased) {
  wasapi::ScriptedActivation late;
  // 500 ms is well beyond the 200 ms timeout, so the open fails first and the completion arrives
  // later.
  late.completeAfter = 500ms;
  platform_->SetActivation(late);
  auto s = openProcessLoopback(env_, 7);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "process loopback activation timed out");

  // The next activation completes at once and gets its own client.
  platform_->SetActivation({});
  auto next = openProcessLoopback(env_, 8);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  (*next)->close();
  // Destroys the closed stream, so that it adds nothing to the object count checked below.
  next->reset();

  // Once the late completion has run, its client is gone too.
  for (int i = 0; i < 200 && platform_->LiveObjects() != 1; ++i) std::this_thread::sleep_for(10ms);
  // The remaining object is the enumerator. The poll may last up to 2 s, long enough for the
  // completion due at 500 ms.
  EXPECT_EQ(platform_->LiveObjects(), 1);
}

}  // namespace
}  // namespace quorlex::audio::detail
