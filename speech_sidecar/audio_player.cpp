/*
 * Plays mono float samples on an output device through a shared-mode WASAPI stream. Callers add
 * samples to a queue, and a render thread, woken by the stream's event, moves as many as fit into
 * the device buffer and fills the rest with silence. The queue is shared under mu_; the stream
 * objects are set before the thread starts and released only after it has been joined. Playback
 * therefore runs between a successful open and the matching close.
 */
#include "speech_sidecar/audio_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quorlex::speak {

namespace wasapi = platform::wasapi;

namespace {

// AUTOCONVERTPCM lets Windows convert from the format given in open to the device's mix format, so
// open need not ask what the device supports.
constexpr uint32_t kStreamFlags = wasapi::AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                  wasapi::AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY |
                                  wasapi::AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
static_assert(kStreamFlags == 0x88040000);
constexpr wasapi::ReferenceTime kBufferDuration = 2000000;  // 200 ms

bool hresultError(const char* step, wasapi::HRESULT hr, std::string& err) {
  char buf[160];
  // The cast through uint32_t keeps a negative code at eight hex digits where long has 64 bits.
  std::snprintf(buf, sizeof buf, "%s HRESULT 0x%08lx", step, static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  err = buf;
  return false;
}

std::shared_ptr<wasapi::Device> defaultRenderDevice(wasapi::DeviceEnumerator& enumerator) {
  std::shared_ptr<wasapi::Device> device;
  // Tries the default device of each role in turn, then falls back to the first active endpoint.
  for (wasapi::ERole role : {wasapi::eMultimedia, wasapi::eConsole, wasapi::eCommunications}) {
    if (wasapi::Succeeded(enumerator.GetDefaultAudioEndpoint(wasapi::eRender, role, &device)) && device) {
      return device;
    }
  }
  std::shared_ptr<wasapi::DeviceCollection> all;
  uint32_t count = 0;
  if (wasapi::Succeeded(enumerator.EnumAudioEndpoints(wasapi::eRender, wasapi::DEVICE_STATE_ACTIVE, &all)) && all &&
      wasapi::Succeeded(all->GetCount(&count)) && count > 0 && wasapi::Succeeded(all->Item(0, &device))) {
    return device;
  }
  return nullptr;
}

}  // namespace

AudioPlayer::AudioPlayer(std::shared_ptr<wasapi::Platform> platform) : platform_(std::move(platform)) {}

AudioPlayer::~AudioPlayer() { close(); }

bool AudioPlayer::open(uint32_t sampleRate, std::string& err) {
  std::shared_ptr<wasapi::DeviceEnumerator> enumerator;
  wasapi::HRESULT hr = platform_->CreateDeviceEnumerator(&enumerator);
  if (wasapi::Failed(hr) || !enumerator) return hresultError("MMDeviceEnumerator", hr, err);

  std::shared_ptr<wasapi::Device> device = defaultRenderDevice(*enumerator);
  enumerator.reset();
  // describeFailure in sidecar.cpp searches for this wording, so the two must change together.
  if (!device) return hresultError("no active audio output device", wasapi::E_NOTFOUND, err);

  std::shared_ptr<wasapi::AudioClient> client;
  hr = device->Activate(&client);
  device.reset();
  if (wasapi::Failed(hr) || !client) return hresultError("IMMDevice.Activate", hr, err);

  wasapi::WaveFormatExtensible format;
  format.formatTag = wasapi::WAVE_FORMAT_IEEE_FLOAT;
  format.channels = 1;
  format.samplesPerSec = sampleRate;
  // One channel of 4-byte floats makes a frame 4 bytes: 24000 Hz gives 96000 bytes per second.
  format.avgBytesPerSec = 4 * sampleRate;
  format.blockAlign = 4;
  format.bitsPerSample = 32;
  format.size = 0;
  hr = client->Initialize(wasapi::AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kBufferDuration, 0, format, nullptr);
  if (wasapi::Failed(hr)) return hresultError("IAudioClient.Initialize", hr, err);

  uint32_t frames = 0;
  hr = client->GetBufferSize(&frames);
  if (wasapi::Failed(hr)) return hresultError("GetBufferSize", hr, err);

  std::shared_ptr<wasapi::RenderClient> render;
  hr = client->GetService(&render);
  if (wasapi::Failed(hr) || !render) return hresultError("GetService(IAudioRenderClient)", hr, err);

  // An event-driven stream needs its event handle before Start, which fails without one.
  auto event = std::make_shared<wasapi::Event>();
  (void)client->SetEventHandle(event);

  hr = client->Start();
  if (wasapi::Failed(hr)) return hresultError("IAudioClient.Start", hr, err);

  // Members are filled only after every step has succeeded, so a failed open leaves nothing for
  // close to undo. They and running_ must be set before the thread starts, since renderLoop reads
  // them at once. Close before opening again: assigning over a joinable thread ends the program.
  client_ = std::move(client);
  render_ = std::move(render);
  event_ = std::move(event);
  bufferFrames_ = frames;
  running_ = true;
  renderThread_ = std::thread([this] { renderLoop(); });
  return true;
}

void AudioPlayer::close() {
  // The exchange lets one call do the shutdown; a repeated call, such as the destructor's after an
  // explicit close, returns here.
  if (!running_.exchange(false)) return;
  // Wakes the render thread at once instead of after its wait of up to 500 ms. The join must come
  // before the resets, because the loop uses these objects without a lock.
  event_->Set();
  if (renderThread_.joinable()) renderThread_.join();
  client_->Stop();
  render_.reset();
  client_.reset();
  event_.reset();
}

void AudioPlayer::append(const float* samples, size_t n) {
  std::lock_guard lock(mu_);
  queue_.insert(queue_.end(), samples, samples + n);
}

void AudioPlayer::clear() {
  std::lock_guard lock(mu_);
  queue_.clear();
}

size_t AudioPlayer::queued() {
  std::lock_guard lock(mu_);
  // Samples already handed to the device buffer are not counted, so 0 does not yet mean silence.
  return queue_.size();
}

void AudioPlayer::renderLoop() {
  while (running_) {
    // The timeout makes the loop look at running_ again even when the device signals nothing.
    if (!event_->Wait(std::chrono::milliseconds(500))) continue;
    uint32_t padding = 0;
    if (wasapi::Failed(client_->GetCurrentPadding(&padding))) continue;
    // With a buffer of 9600 frames and 7200 still unplayed, 2400 are free; if 1000 samples are
    // queued, those are copied and 1400 zeros follow.
    uint32_t free = bufferFrames_ > padding ? bufferFrames_ - padding : 0;
    if (free == 0) continue;
    uint8_t* data = nullptr;
    if (wasapi::Failed(render_->GetBuffer(free, &data)) || !data) continue;
    auto* out = reinterpret_cast<float*>(data);
    size_t n;
    {
      std::lock_guard lock(mu_);
      n = std::min<size_t>(queue_.size(), free);
      // Muted samples are still taken from the queue, so speech moves on in silence and unmuting
      // joins it at the current point.
      if (muted_) {
        std::fill(out, out + n, 0.0f);
      } else {
        std::copy(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n), out);
      }
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The whole free region is released as played data, so the part without samples must be
    // overwritten.
    std::fill(out + n, out + free, 0.0f);
    (void)render_->ReleaseBuffer(free, 0);
  }
}

}  // namespace quorlex::speak
