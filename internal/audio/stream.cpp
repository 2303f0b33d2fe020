/*
 * Opens a WASAPI stream for the microphone or for the sound an output device plays, and moves its
 * packets through a PCM converter into a framer. Opening tries the default endpoint of each role
 * and then the active endpoints of the same direction; the first device that initializes and
 * starts wins. Each device gets an autoconvert setup first and its own mix format second. The
 * resulting stream holds client, capture service and converter together, and readPackets must not
 * be called once close has dropped the first two.
 */
#include <set>
#include <utility>

#include <fmt/format.h>

#include "internal/audio/detail/stream.h"

namespace quorlex::audio::detail {

using wasapi::Failed;
using wasapi::Succeeded;
using wasapi::HRESULT;

namespace {

// The converter has to fit the format the client was initialized with, because readPackets uses
// its frame size to measure each raw buffer.
struct initResult {
  std::shared_ptr<wasapi::AudioClient> client;
  pcmConverter converter;
};

base::Error hresultError(std::string_view what, HRESULT hr) {
  return base::Error(fmt::format("{} HRESULT {}", what, hresultText(hr)));
}

base::Result<initResult> initAutoConvert(wasapi::Device& device, uint32_t flags) {
  std::shared_ptr<wasapi::AudioClient> client;
  if (HRESULT hr = device.Activate(&client); Failed(hr)) return base::Fail(hresultError("IMMDevice.Activate", hr));
  HRESULT hr = client->Initialize(wasapi::AUDCLNT_SHAREMODE_SHARED, flags | kAutoConvertFlags, kBufferDuration, 0,
                                  pipelineWaveFormat(), nullptr);
  if (Failed(hr)) return base::Fail(hresultError("IAudioClient.Initialize(autoconvert)", hr));
  return initResult{std::move(client), *newPCMConverter(kPipelineFormat)};
}

// Activates a client of its own, as the one from the autoconvert attempt went away with that
// failure. The mix format decides both the converter and the Initialize call, and a format that
// can't be parsed or converted fails before Initialize.
base::Result<initResult> initNativeMixFormat(wasapi::Device& device, const std::string& source, uint32_t flags) {
  std::shared_ptr<wasapi::AudioClient> client;
  if (HRESULT hr = device.Activate(&client); Failed(hr)) return base::Fail(formatEndpointError(source, hr));
  std::unique_ptr<waveFormatExtensible> mix;  // freed on every path (CoTaskMemFree)
  HRESULT hr = client->GetMixFormat(&mix);
  if (Failed(hr) || !mix) {
    return base::Fail(fmt::format("启动采集程序失败：GetMixFormat HRESULT {}", hresultText(hr)));
  }
  auto format = parseWaveFormat(*mix);
  auto converter = format ? newPCMConverter(*format) : base::Result<pcmConverter>(base::Fail(format.error()));
  if (!converter) return base::Fail(base::WithCause("启动采集程序失败：" + converter.error().message(), converter.error()));
  hr = client->Initialize(wasapi::AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, *mix, nullptr);
  if (Failed(hr)) return base::Fail(formatEndpointError(source, hr));
  return initResult{std::move(client), std::move(*converter)};
}

// WASAPI needs this order: Initialize, then GetService, then Start. The stream object is built
// only after Start succeeds, so on an earlier failure the local pointers release what was
// acquired.
base::Result<std::unique_ptr<wasapiStream>> initWASAPIDevice(wasapi::Device& device, const std::string& id,
                                                             uint32_t flow, int role, const std::string& source,
                                                             uint32_t flags) {
  auto init = initAutoConvert(device, flags);
  if (!init) init = initNativeMixFormat(device, source, flags);  // the first attempt's error is dropped
  if (!init) return base::Fail(init.error());
  std::shared_ptr<wasapi::CaptureClient> capture;
  if (HRESULT hr = init->client->GetService(&capture); Failed(hr)) {
    return base::Fail(fmt::format("启动采集程序失败：GetService(IAudioCaptureClient) HRESULT {}", hresultText(hr)));
  }
  if (HRESULT hr = init->client->Start(); Failed(hr)) return base::Fail(formatEndpointError(source, hr));
  auto s = std::make_unique<wasapiStream>();
  s->dataFlow = flow;
  s->role = role;
  s->endpointID = id;
  s->client = std::move(init->client);
  s->capture = std::move(capture);
  s->converter = std::move(init->converter);
  return s;
}

}  // namespace

std::string hresultText(HRESULT hr) { return fmt::format("{:#08x}", static_cast<uint32_t>(hr)); }

base::Error formatEndpointError(const std::string& source, HRESULT hr) {
  if (source == "mic" && hr == wasapi::E_ACCESSDENIED) return base::Error("采集程序退出：microphone permission denied");
  if (hr == wasapi::E_NOTFOUND && source == "mic") {
    return base::Error("未检测到可用的麦克风输入设备，请先连接麦克风（或在系统声音设置中启用输入设备）后再试。");
  }
  if (hr == wasapi::E_NOTFOUND) {
    return base::Error("未检测到可用的音频输出设备，请先连接耳机或音箱（或在系统声音设置中启用播放设备）后再试。");
  }
  if (hr == wasapi::AUDCLNT_E_DEVICE_IN_USE) {
    return base::Error(
        "音频设备正被其他程序以独占模式占用，请先关闭该程序或在系统声音设置中关闭独占模式后再试。");
  }
  return base::Error(fmt::format("启动采集程序失败：WASAPI HRESULT {}", hresultText(hr)));
}

base::Result<std::string> deviceIDOf(wasapi::Device& device) {
  std::string id;
  if (HRESULT hr = device.GetId(&id); Failed(hr)) return base::Fail(hresultError("IMMDevice.GetId", hr));
  return id;
}

base::Result<std::string> defaultEndpointID(wasapi::DeviceEnumerator& enumerator, uint32_t dataFlow, int role) {
  std::shared_ptr<wasapi::Device> device;
  HRESULT hr = enumerator.GetDefaultAudioEndpoint(static_cast<wasapi::EDataFlow>(dataFlow),
                                                  static_cast<wasapi::ERole>(role), &device);
  if (Failed(hr) || !device) return base::Fail(hresultError("GetDefaultAudioEndpoint", hr));
  return deviceIDOf(*device);
}

base::Result<std::unique_ptr<wasapiStream>> openWASAPIStream(const streamEnv& env, wasapi::DeviceEnumerator& enumerator,
                                                             const std::string& source) {
  const bool mic = source == "mic";
  // Any source other than "mic" counts as output: it uses render endpoints, and the loopback flag
  // makes WASAPI hand back what they play.
  const uint32_t flow = mic ? wasapi::eCapture : wasapi::eRender;
  const uint32_t flags = mic ? 0 : kLoopbackFlag;
  if (mic && env.microphoneDenied && env.microphoneDenied()) {
    return base::Fail("采集程序退出：microphone permission denied");
  }

  std::set<std::string> tried;
  std::optional<base::Error> firstErr;
  // Keeps the first failure, which comes from the most preferred endpoint, so that a later
  // fallback doesn't replace it in the message the caller gets.
  auto remember = [&](base::Error e) {
    if (!firstErr) firstErr = std::move(e);
  };
  // Each device is tried once, whether it is the default of several roles
  // or also in the list of all endpoints.
  auto tryDevice = [&](std::shared_ptr<wasapi::Device> device, int role) -> std::unique_ptr<wasapiStream> {
    auto id = deviceIDOf(*device);
    std::string name = id ? *id : "";
    // If the multimedia and console roles both give device A and A failed, the second insert
    // returns false and A is not opened again. A device without a readable id skips this check,
    // since a second one would be mistaken for the first.
    if (!name.empty() && !tried.insert(name).second) return nullptr;
    auto s = initWASAPIDevice(*device, name, flow, role, source, flags);
    if (!s) {
      remember(s.error());
      return nullptr;
    }
    return std::move(*s);
  };

  for (int role : {wasapi::eMultimedia, wasapi::eConsole, wasapi::eCommunications}) {
    std::shared_ptr<wasapi::Device> device;
    HRESULT hr = enumerator.GetDefaultAudioEndpoint(static_cast<wasapi::EDataFlow>(flow),
                                                    static_cast<wasapi::ERole>(role), &device);
    if (Failed(hr) || !device) {
      remember(formatEndpointError(source, hr));
      continue;
    }
    if (auto s = tryDevice(std::move(device), role)) return s;
  }

  std::shared_ptr<wasapi::DeviceCollection> all;
  if (Succeeded(enumerator.EnumAudioEndpoints(static_cast<wasapi::EDataFlow>(flow), wasapi::DEVICE_STATE_ACTIVE, &all)) &&
      all) {
    uint32_t count = 0;
    if (Succeeded(all->GetCount(&count))) {
      for (uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<wasapi::Device> device;
        if (Failed(all->Item(i, &device)) || !device) continue;
        if (auto s = tryDevice(std::move(device), -1)) return s;
      }
    }
  }
  if (firstErr) return base::Fail(*firstErr);
  return base::Fail(formatEndpointError(source, wasapi::E_NOTFOUND));
}

// Drains the waiting packets and returns success when none is left, so it doesn't wait for new
// sound and has to be called again. A lost device gives errDeviceChanged, which the caller can
// tell from other failures.
base::Result<void> wasapiStream::readPackets(chunkFramer& framer) {
  for (;;) {
    uint32_t next = 0;
    HRESULT hr = capture->GetNextPacketSize(&next);
    if (hr == wasapi::AUDCLNT_E_DEVICE_INVALIDATED) return base::Fail(errDeviceChanged);
    if (Failed(hr)) return base::Fail(fmt::format("采集程序退出：GetNextPacketSize HRESULT {}", hresultText(hr)));
    if (next == 0) return {};

    const uint8_t* data = nullptr;
    uint32_t frames = 0, flags = 0;
    hr = capture->GetBuffer(&data, &frames, &flags);
    if (hr == wasapi::AUDCLNT_E_DEVICE_INVALIDATED) return base::Fail(errDeviceChanged);
    if (Failed(hr)) return base::Fail(fmt::format("采集程序退出：GetBuffer HRESULT {}", hresultText(hr)));
    // AUDCLNT_S_BUFFER_EMPTY is a success code, so the Failed test above lets it through.
    if (hr == wasapi::AUDCLNT_S_BUFFER_EMPTY || frames == 0) {
      capture->ReleaseBuffer(0);
      return {};
    }
    // A silent packet passes no bytes but still its frame count, which tells the converter how
    // long the silence is. Otherwise the length is frames times frame size: 480 frames of 4 bytes
    // are 1920 bytes.
    const bool silent = (flags & wasapi::AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr;
    std::span<const uint8_t> bytes;
    if (!silent) bytes = {data, static_cast<size_t>(frames) * static_cast<size_t>(converter.format.frameBytes())};
    auto pcm = converter.convert(bytes, frames, silent);
    // The bytes belong to the WASAPI buffer and are valid only until this release, so the
    // conversion has to come first.
    capture->ReleaseBuffer(frames);
    if (!pcm.empty()) framer.push(pcm);
  }
}

// Stops the client while it still exists, then drops the service before the client that supplied
// it. A second call finds both pointers null and changes nothing.
void wasapiStream::close() {
  if (client) client->Stop();
  capture.reset();
  client.reset();
}

}  // namespace quorlex::audio::detail
