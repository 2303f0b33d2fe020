// The PulseAudio platform against the private server of scripts/test.sh
// (sinks ci_sink and ci_mic_feed, source ci_mic fed by ci_mic_feed).
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/wasapi/platform.h"
#include "tests/pulse_support/pulse_tools.h"
#include "tests/support/services.h"
#include "tests/support/temp_dir.h"

namespace quorlex::platform::wasapi {
namespace {

using namespace std::chrono_literals;
using quorlex::testing::Pactl;

// Derives the sizes from rate and channels: 16000 Hz mono gives 2 bytes per frame and 32000 bytes
// per second.
WaveFormatExtensible Pcm16(uint32_t rate, uint16_t channels) {
  WaveFormatExtensible f;
  f.formatTag = WAVE_FORMAT_PCM;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<uint16_t>(channels * 2);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// Starts from Pcm16 and replaces every field that depends on the sample width; 24000 Hz mono gives
// 4 bytes per frame and 96000 per second.
WaveFormatExtensible Float32(uint32_t rate, uint16_t channels) {
  WaveFormatExtensible f = Pcm16(rate, channels);
  f.formatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.bitsPerSample = 32;
  f.blockAlign = static_cast<uint16_t>(channels * 4);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// Lets a shared stream use a format other than the endpoint's mix format.
constexpr uint32_t kAutoConvert = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
// Reference times count 100 ns units, so 2,000,000 of them are 200 ms.
constexpr ReferenceTime k200ms = 2'000'000;

// Gives each test a platform and an enumerator, with the test's thread inside a multithreaded
// apartment from SetUp to TearDown.
class PulsePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORLEX_REQUIRE_PULSE();
    platform_ = NewPulsePlatform();
    ASSERT_TRUE(Succeeded(platform_->CoInitializeEx(COINIT_MULTITHREADED)));
    ASSERT_EQ(platform_->CreateDeviceEnumerator(&enumerator_), S_OK);
  }
  void TearDown() override {
    // COM objects have to be released before the thread leaves its apartment.
    enumerator_.reset();
    // gtest calls TearDown even when SetUp stopped early, in which case platform_ may still be
    // null.
    if (platform_) platform_->CoUninitialize();
  }

  std::shared_ptr<Device> Default(EDataFlow flow) {
    std::shared_ptr<Device> d;
    EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(flow, eMultimedia, &d), S_OK);
    return d;
  }

  // Finds an active endpoint by its id, which is the PulseAudio sink or source name. A miss is
  // recorded as a failure and gives null, since ASSERT macros cannot be used in a function that
  // returns a value.
  std::shared_ptr<Device> Named(EDataFlow flow, const std::string& id) {
    std::shared_ptr<DeviceCollection> all;
    EXPECT_EQ(enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &all), S_OK);
    uint32_t n = 0;
    all->GetCount(&n);
    for (uint32_t i = 0; i < n; ++i) {
      std::shared_ptr<Device> d;
      std::string got;
      if (all->Item(i, &d) == S_OK && d->GetId(&got) == S_OK && got == id) return d;
    }
    ADD_FAILURE() << "no endpoint " << id;
    return nullptr;
  }

  // Reads 16 kHz mono s16 packets for a while (polling like the capture loop).
  static std::vector<uint8_t> ReadFor(CaptureClient& c, std::chrono::milliseconds d, HRESULT* last = nullptr) {
    std::vector<uint8_t> out;
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      uint32_t next = 0;
      HRESULT hr = c.GetNextPacketSize(&next);
      // last keeps the newest result of the size query, so a caller can tell a stream that broke
      // from one that ran until the deadline.
      if (last) *last = hr;
      if (Failed(hr)) return out;
      if (next == 0) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      const uint8_t* data = nullptr;
      uint32_t frames = 0, flags = 0;
      if (Failed(c.GetBuffer(&data, &frames, &flags))) return out;
      // Silent packets are written out as zeros, so the length of the result still matches the
      // captured time.
      if (data && !(flags & AUDCLNT_BUFFERFLAGS_SILENT)) {
        out.insert(out.end(), data, data + frames * 2);
      } else {
        out.insert(out.end(), frames * 2, 0);
      }
      // The whole packet goes back before the next round, because the client lends out one at a
      // time.
      c.ReleaseBuffer(frames);
    }
    return out;
  }

  std::shared_ptr<Platform> platform_;
  std::shared_ptr<DeviceEnumerator> enumerator_;
};

// Besides the defaults, this checks that the monitor sources PulseAudio makes for its sinks are
// not listed as capture endpoints. All three roles lead to the same microphone.
TEST_F(PulsePlatformTest, DefaultEndpointsAreTheServerDefaultsAndMonitorsAreNoMicrophones) {
  std::string id;
  ASSERT_EQ(Default(eRender)->GetId(&id), S_OK);
  EXPECT_EQ(id, "ci_sink");
  for (ERole role : {eConsole, eMultimedia, eCommunications}) {
    std::shared_ptr<Device> d;
    ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, role, &d), S_OK);
    ASSERT_EQ(d->GetId(&id), S_OK);
    EXPECT_EQ(id, "ci_mic");
  }
  std::shared_ptr<DeviceCollection> inputs;
  ASSERT_EQ(enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &inputs), S_OK);
  uint32_t n = 0;
  ASSERT_EQ(inputs->GetCount(&n), S_OK);
  ASSERT_GE(n, 1u);
  for (uint32_t i = 0; i < n; ++i) {
    std::shared_ptr<Device> d;
    ASSERT_EQ(inputs->Item(i, &d), S_OK);
    ASSERT_EQ(d->GetId(&id), S_OK);
    EXPECT_EQ(id.find(".monitor"), std::string::npos) << id;
  }
  std::shared_ptr<Device> none;
  // n is one past the last valid index.
  EXPECT_EQ(inputs->Item(n, &none), E_INVALIDARG);
}

// Goes through one client's states in order: a refused format leaves it uninitialised, so the mix
// format can still be tried, and after that success a second Initialize fails.
TEST_F(PulsePlatformTest, MixFormatAndTheSharedModeFormatRules) {
  std::shared_ptr<AudioClient> client;
  ASSERT_EQ(Named(eRender, "ci_sink")->Activate(&client), S_OK);
  std::unique_ptr<WaveFormatExtensible> mix;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->formatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(mix->samplesPerSec, 48000u);
  EXPECT_EQ(mix->channels, 2);
  // An extensible format carries 22 bytes beyond the basic wave header.
  EXPECT_EQ(mix->size, 22);
  EXPECT_TRUE(mix->subFormat == KSDATAFORMAT_SUBTYPE_PCM || mix->subFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);

  // Without conversion only the mix format itself is accepted.
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, k200ms, 0, Pcm16(16000, 1), nullptr),
            AUDCLNT_E_UNSUPPORTED_FORMAT);
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, k200ms, 0, *mix, nullptr), S_OK);
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, k200ms, 0, *mix, nullptr),
            AUDCLNT_E_ALREADY_INITIALIZED);
  std::shared_ptr<RenderClient> render;
  // A loopback stream records from an output, so it offers no render service although the endpoint
  // is a render one.
  EXPECT_EQ(client->GetService(&render), AUDCLNT_E_WRONG_ENDPOINT_TYPE);
  uint32_t frames = 0;
  ASSERT_EQ(client->GetBufferSize(&frames), S_OK);
  EXPECT_EQ(frames, 9600u);  // 200 ms at 48 kHz

  std::shared_ptr<AudioClient> mic;
  ASSERT_EQ(Default(eCapture)->Activate(&mic), S_OK);
  // Loopback is only possible on a render endpoint; conversion flags do not change that. The
  // refusal leaves the client uninitialised, as Start then shows.
  EXPECT_EQ(mic->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK | kAutoConvert, k200ms, 0,
                            Pcm16(16000, 1), nullptr),
            AUDCLNT_E_WRONG_ENDPOINT_TYPE);
  EXPECT_EQ(mic->Start(), AUDCLNT_E_NOT_INITIALIZED);
}

TEST_F(PulsePlatformTest, LoopbackCapturesWhatIsPlayedConvertedToTheRequestedFormat) {
  quorlex::testing::TempDir dir;
  std::string tone = dir.Join("tone.wav");
  quorlex::testing::WriteToneWav(tone, 48000, 2, 440, 3, 0.5);

  std::shared_ptr<AudioClient> client;
  ASSERT_EQ(Default(eRender)->Activate(&client), S_OK);
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK | kAutoConvert, k200ms, 0,
                               Pcm16(16000, 1), nullptr),
            S_OK);
  std::shared_ptr<CaptureClient> capture;
  ASSERT_EQ(client->GetService(&capture), S_OK);
  ASSERT_EQ(client->Start(), S_OK);
  EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);
  // A null sink's first data can take two seconds.
  auto warmup = ReadFor(*capture, 2500ms);
  auto player = quorlex::testing::Play(tone, "ci_sink");
  auto pcm = ReadFor(*capture, 2000ms);
  // Two seconds of 16 kHz mono s16 are 64000 bytes. Asking for only 48000, or 1.5 s, leaves room
  // for slow delivery.
  ASSERT_GE(pcm.size(), 32000u * 3 / 2);
  // The last second holds the tone, downmixed to mono.
  std::span<const uint8_t> last(pcm.data() + pcm.size() - 32000, 32000);
  EXPECT_GT(quorlex::testing::ToneAmplitude(last, 16000, 440), 0.2);
  // A frequency that was not played must be nearly absent, which tells the tone apart from noise
  // or distortion.
  EXPECT_LT(quorlex::testing::ToneAmplitude(last, 16000, 1000), 0.01);
  EXPECT_EQ(client->Stop(), S_OK);
  EXPECT_EQ(client->Stop(), S_FALSE);
}

// Records the sink's monitor while an event-driven client plays into the sink, then measures how
// long the tone was heard.
TEST_F(PulsePlatformTest, RenderClientPlaysOnTheDefaultOutput) {
  quorlex::testing::Recorder rec("ci_sink.monitor");
  // The recorder has to be delivering before anything is played, or the start of the tone could be
  // missed.
  ASSERT_TRUE(rec.WaitForBytes(3200, 10s)) << "parec delivered nothing";

  std::shared_ptr<AudioClient> client;
  ASSERT_EQ(Default(eRender)->Activate(&client), S_OK);
  constexpr uint32_t kRate = 24000;
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, kAutoConvert | AUDCLNT_STREAMFLAGS_EVENTCALLBACK, k200ms, 0,
                               Float32(kRate, 1), nullptr),
            S_OK);
  uint32_t bufferFrames = 0;
  ASSERT_EQ(client->GetBufferSize(&bufferFrames), S_OK);
  // 200 ms at 24000 Hz are 4800 frames.
  EXPECT_EQ(bufferFrames, 4800u);
  std::shared_ptr<RenderClient> render;
  ASSERT_EQ(client->GetService(&render), S_OK);
  // A stream opened with the event flag cannot start until it has an event to signal.
  EXPECT_EQ(client->Start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
  auto event = std::make_shared<Event>();
  ASSERT_EQ(client->SetEventHandle(event), S_OK);
  ASSERT_EQ(client->Start(), S_OK);

  // The event-driven loop of a renderer: 2 s of 1000 Hz, then silence.
  size_t before = rec.Bytes();
  // Counts frames over all buffers, so the sine goes on without a jump from one buffer to the
  // next.
  uint64_t written = 0;
  auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    // The wait is bounded so that the deadline is checked even if no event comes.
    if (!event->Wait(500ms)) continue;
    uint32_t padding = 0;
    if (Failed(client->GetCurrentPadding(&padding))) continue;
    // Padding is what is still queued for playing. Asking for more than the rest of the buffer
    // would be refused.
    uint32_t free = bufferFrames - padding;
    if (free == 0) continue;
    uint8_t* data = nullptr;
    ASSERT_EQ(render->GetBuffer(free, &data), S_OK);
    auto* out = reinterpret_cast<float*>(data);
    for (uint32_t i = 0; i < free; ++i, ++written) {
      // The first 48000 frames are the tone and what follows is silence, which gives the recording
      // a clear end.
      out[i] = written < 2 * kRate ? 0.5f * std::sin(2 * std::numbers::pi * 1000.0 * written / kRate) : 0.0f;
    }
    ASSERT_EQ(render->ReleaseBuffer(free, 0), S_OK);
  }
  EXPECT_GE(written, 2u * kRate);
  EXPECT_EQ(client->Stop(), S_OK);

  auto samples = rec.Samples();
  // before is in bytes and samples are 2 bytes each, so half of it skips what was recorded before
  // playback.
  std::span<const int16_t> played(samples.data() + before / 2, samples.size() - before / 2);
  // Count the 100 ms windows that carry the tone: about 2 s worth.
  int toneWindows = 0;
  // 1600 samples at 16 kHz are 100 ms, or 100 full cycles of the tone. An incomplete window at the
  // end is left out.
  for (size_t at = 0; at + 1600 <= played.size(); at += 1600) {
    if (quorlex::testing::ToneAmplitude(played.subspan(at, 1600), 16000, 1000) > 0.2) ++toneWindows;
  }
  // Two seconds make 20 windows. The bounds allow for windows that hold only part of the tone at
  // its edges and for small gaps.
  EXPECT_GE(toneWindows, 17);
  EXPECT_LE(toneWindows, 22);
}

TEST_F(PulsePlatformTest, RemovingTheDeviceInvalidatesItsStreams) {
  // pactl prints the new module's index with a line break. The index is trimmed because it is
  // passed back to unload-module below.
  std::string module = Pactl({"load-module", "module-null-sink", "sink_name=ci_gone"});
  while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
  auto device = Named(eRender, "ci_gone");
  ASSERT_TRUE(device);
  // One client records from the sink and one plays to it, so that both kinds of stream are seen to
  // fail.
  std::shared_ptr<AudioClient> loop, out;
  ASSERT_EQ(device->Activate(&loop), S_OK);
  ASSERT_EQ(device->Activate(&out), S_OK);
  ASSERT_EQ(loop->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK | kAutoConvert, k200ms, 0,
                             Pcm16(16000, 1), nullptr),
            S_OK);
  ASSERT_EQ(out->Initialize(AUDCLNT_SHAREMODE_SHARED, kAutoConvert, k200ms, 0, Float32(24000, 1), nullptr), S_OK);
  std::shared_ptr<CaptureClient> capture;
  ASSERT_EQ(loop->GetService(&capture), S_OK);
  ASSERT_EQ(loop->Start(), S_OK);
  ASSERT_EQ(out->Start(), S_OK);

  Pactl({"unload-module", module});
  HRESULT last = S_OK;
  // ReadFor returns as soon as the stream fails, so the 5 s are only an upper limit. If it never
  // fails, last stays at a success code.
  ReadFor(*capture, 5000ms, &last);
  EXPECT_EQ(last, AUDCLNT_E_DEVICE_INVALIDATED);
  uint32_t padding = 0;
  EXPECT_EQ(out->GetCurrentPadding(&padding), AUDCLNT_E_DEVICE_INVALIDATED);
  std::unique_ptr<WaveFormatExtensible> mix;
  // The client itself is invalid too, not just its stream.
  EXPECT_EQ(loop->GetMixFormat(&mix), AUDCLNT_E_DEVICE_INVALIDATED);
}

TEST_F(PulsePlatformTest, SessionsNameThePlayingAndRecordingProcesses) {
  quorlex::testing::TempDir dir;
  std::string tone = dir.Join("tone.wav");
  quorlex::testing::WriteToneWav(tone, 48000, 2, 440, 5, 0.1);
  auto player = quorlex::testing::Play(tone, "ci_sink");
  quorlex::testing::Recorder rec("ci_mic");

  // Looks for an active session of the given process. The streams of freshly started programs
  // appear with a delay, so each attempt fetches a new session list, up to 100 times with 50 ms
  // between, about 5 s.
  auto find = [&](EDataFlow flow, const std::string& device, uint32_t pid) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::shared_ptr<AudioSessionManager> manager;
      EXPECT_EQ(Named(flow, device)->Activate(&manager), S_OK);
      std::shared_ptr<AudioSessionEnumerator> sessions;
      EXPECT_EQ(manager->GetSessionEnumerator(&sessions), S_OK);
      int n = 0;
      sessions->GetCount(&n);
      for (int i = 0; i < n; ++i) {
        std::shared_ptr<AudioSessionControl2> s;
        uint32_t got = 0;
        AudioSessionState state{};
        // The state is checked along with the pid, so a stream that exists but is not running yet
        // leads to another attempt.
        if (sessions->GetSession(i, &s) == S_OK && s->GetProcessId(&got) == S_OK && got == pid &&
            s->GetState(&state) == S_OK && state == AudioSessionStateActive) {
          EXPECT_EQ(s->IsSystemSoundsSession(), S_FALSE);
          return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  EXPECT_TRUE(find(eRender, "ci_sink", static_cast<uint32_t>(player->pid())));
  EXPECT_TRUE(find(eCapture, "ci_mic", static_cast<uint32_t>(rec.pid())));
}

// The handler runs on a platform thread and gets an uninitialised client.
class WaitingHandler : public ActivateAudioInterfaceCompletionHandler {
 public:
  // Stores the outcome under the lock and wakes the test. getResult is what the query itself
  // returned, while hr is the result of the activation; both have to be S_OK before client can be
  // used.
  HRESULT ActivateCompleted(ActivateAudioInterfaceAsyncOperation* op) override {
    std::lock_guard lock(mu);
    thread = std::this_thread::get_id();
    getResult = op->GetActivateResult(&hr, &client);
    done = true;
    cv.notify_all();
    return S_OK;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Both start as failures, so a value that was never written cannot pass for success.
  HRESULT hr = E_FAIL, getResult = E_FAIL;
  std::shared_ptr<AudioClient> client;
  std::thread::id thread;
};

TEST_F(PulsePlatformTest, ProcessLoopbackActivationCompletesOnAnotherThread) {
  auto activate = platform_->FindActivateAudioInterfaceAsync();
  ASSERT_TRUE(activate.has_value());
  AudioClientActivationParams params{AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK, 1,
                                     PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE};
  // The blob carries only the size and address of params, so params has to outlive the calls that
  // use it.
  PropVariantBlob blob{VT_BLOB, 0, 0, 0, sizeof params, 0, &params};
  auto handler = std::make_shared<WaitingHandler>();
  std::shared_ptr<ActivateAudioInterfaceAsyncOperation> op;
  ASSERT_EQ((*activate)(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, blob, handler, &op), S_OK);
  {
    std::unique_lock lock(handler->mu);
    // Completion may come before the wait begins. Testing done under the lock catches that case as
    // well as spurious wakeups.
    ASSERT_TRUE(handler->cv.wait_for(lock, 10s, [&] { return handler->done; }));
  }
  EXPECT_NE(handler->thread, std::this_thread::get_id());
  EXPECT_EQ(handler->getResult, S_OK);
  ASSERT_EQ(handler->hr, S_OK);
  ASSERT_TRUE(handler->client);
  std::unique_ptr<WaveFormatExtensible> mix;
  // This client has no mix format to report, so the caller chooses one. Initialize below takes 16
  // kHz mono without the conversion flags, which an ordinary endpoint refuses.
  EXPECT_EQ(handler->client->GetMixFormat(&mix), E_NOTIMPL);
  EXPECT_EQ(handler->client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, k200ms, 0,
                                        Pcm16(16000, 1), nullptr),
            S_OK);
  std::shared_ptr<CaptureClient> capture;
  EXPECT_EQ(handler->client->GetService(&capture), S_OK);
  EXPECT_EQ(handler->client->Start(), S_OK);

  // Other paths and parameters are refused at once.
  std::shared_ptr<ActivateAudioInterfaceAsyncOperation> op2;
  EXPECT_EQ((*activate)(u"VAD\\Other", blob, handler, &op2), E_NOTFOUND);
  // The type is still VT_BLOB, but there are no parameters inside, which is an invalid argument
  // and not an unknown path.
  PropVariantBlob empty{VT_BLOB, 0, 0, 0, 0, 0, nullptr};
  EXPECT_EQ((*activate)(VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, empty, handler, &op2), E_INVALIDARG);
}

}  // namespace
}  // namespace quorlex::platform::wasapi
