// Process-loopback capture: the system output without one process tree,
// activated asynchronously. The completion runs on a platform thread and
// only touches the table of pending activations, so a completion that comes
// after its caller stopped waiting is dropped (and its client released)
// instead of reaching a later activation.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "internal/audio/detail/stream.h"
#include "internal/base/chan.h"

namespace quorlex::audio::detail {

using wasapi::Failed;
using wasapi::HRESULT;

namespace {

// Starts as a failure, so a result that was not filled in is not taken for success.
struct activationResult {
  HRESULT hr = wasapi::E_FAIL;
  std::shared_ptr<wasapi::AudioClient> client;
};

using resultQueue = base::Chan<activationResult>;

// Maps each activation still being waited for to its queue. mu guards both the counter and the
// map.
struct pendingActivations {
  std::mutex mu;
  uint64_t counter = 0;
  std::map<uint64_t, std::shared_ptr<resultQueue>> waiting;
};

// One table for the process, built on first use; C++ makes that initialization thread-safe.
pendingActivations& pending() {
  static pendingActivations table;
  return table;
}

// Carries only an id and no pointer to the waiting caller, so it may outlive that caller.
class completionHandler : public wasapi::ActivateAudioInterfaceCompletionHandler {
 public:
  explicit completionHandler(uint64_t id) : id_(id) {}

  HRESULT ActivateCompleted(wasapi::ActivateAudioInterfaceAsyncOperation* operation) override {
    activationResult r;
    HRESULT hr = operation->GetActivateResult(&r.hr, &r.client);
    // There are two results: that of the query and that of the activation. A failed query replaces
    // the other, since r.hr may then mean nothing.
    if (Failed(hr)) r.hr = hr;
    std::shared_ptr<resultQueue> queue;
    {
      std::lock_guard lock(pending().mu);
      // Copying the shared pointer keeps the queue alive after the lock is released, even if the
      // caller unregisters before the send.
      if (auto it = pending().waiting.find(id_); it != pending().waiting.end()) queue = it->second;
    }
    if (queue) queue->TrySend(std::move(r));
    // Not waited for any more: r still holds the client, released here.
    return wasapi::S_OK;
  }

 private:
  uint64_t id_;
};

// Makes the asynchronous activation look synchronous: register a queue under a new id, start the
// activation, then wait for its completion up to the timeout.
base::Result<std::shared_ptr<wasapi::AudioClient>> activateProcessLoopback(const streamEnv& env, uint32_t pid) {
  auto activate = env.platform->FindActivateAudioInterfaceAsync();
  if (!activate) {
    return base::Fail(base::WithCause("process loopback unavailable: " + activate.error().message(), activate.error()));
  }

  // Room for one result lets the completion deliver it before this thread has begun to wait.
  auto queue = std::make_shared<resultQueue>(1);
  uint64_t id;
  {
    // Registration has to come before the activation call: the completion may run before that call
    // returns and would find no entry.
    std::lock_guard lock(pending().mu);
    id = ++pending().counter;
    pending().waiting[id] = queue;
  }
  // Removes the entry on each return below, the timeout included; from then on a late completion
  // finds nothing under this id.
  struct unregister {
    uint64_t id;
    ~unregister() {
      std::lock_guard lock(pending().mu);
      pending().waiting.erase(id);
    }
  } guard{id};

  wasapi::AudioClientActivationParams params{wasapi::AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK, pid,
                                             wasapi::PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE};
  // The blob only points to params, so params has to stay in scope while the activation may read
  // it; it lives until this function returns.
  wasapi::PropVariantBlob blob{wasapi::VT_BLOB, 0, 0, 0, sizeof params, 0, &params};
  auto handler = std::make_shared<completionHandler>(id);
  std::shared_ptr<wasapi::ActivateAudioInterfaceAsyncOperation> operation;
  HRESULT hr = (*activate)(wasapi::VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK, blob, handler, &operation);
  if (Failed(hr)) return base::Fail(fmt::format("ActivateAudioInterfaceAsync HRESULT {}", hresultText(hr)));

  auto result = queue->RecvFor(env.activationTimeout);
  if (!result) return base::Fail("process loopback activation timed out");
  // A success code without a client is treated as a failure too, because the callers dereference
  // the client.
  if (Failed(result->hr) || !result->client) {
    return base::Fail(fmt::format("process loopback activation HRESULT {}", hresultText(result->hr)));
  }
  return std::move(result->client);
}

// Pairs what is asked of the client with how its packets are decoded. Both must describe the same
// layout, or the samples would be misread.
struct loopbackFormat {
  waveFormatExtensible format;
  uint32_t flags;
  pcmFormat converter;
};

// Takes the first format the client accepts. The first two deliver pipeline PCM, which the
// converter only copies; the last is stereo float at 48000 Hz, which it mixes down and averages
// three samples to one.
base::Result<pcmConverter> initProcessLoopbackFormat(wasapi::AudioClient& client) {
  const waveFormatExtensible stereoFloat = plainWaveFormat(wasapi::WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32);
  const loopbackFormat attempts[] = {
      {pipelineWaveFormat(), kLoopbackFlag, kPipelineFormat},
      {pipelineWaveFormat(), kLoopbackFlag | kAutoConvertFlags, kPipelineFormat},
      {stereoFloat, kLoopbackFlag, pcmFormat{48000, 2, encodingFloat32}},
  };
  HRESULT hrs[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    hrs[i] = client.Initialize(wasapi::AUDCLNT_SHAREMODE_SHARED, attempts[i].flags, kBufferDuration, 0,
                               attempts[i].format, nullptr);
    // The converter has to match the attempt that succeeded, not the preferred one.
    if (!Failed(hrs[i])) return newPCMConverter(attempts[i].converter);
  }
  return base::Fail(
      fmt::format("process loopback Initialize HRESULT {} (then {})", hresultText(hrs[1]), hresultText(hrs[2])));
}

}  // namespace

// The order is fixed by WASAPI: Initialize comes before GetService. The stream object is built
// only once the client has started; on an earlier failure the local shared pointers give up their
// interfaces.
base::Result<std::unique_ptr<wasapiStream>> openProcessLoopback(const streamEnv& env, uint32_t pid) {
  auto client = activateProcessLoopback(env, pid);
  if (!client) return base::Fail(client.error());
  auto converter = initProcessLoopbackFormat(**client);
  if (!converter) return base::Fail(converter.error());
  std::shared_ptr<wasapi::CaptureClient> capture;
  if (HRESULT hr = (*client)->GetService(&capture); Failed(hr)) {
    return base::Fail(fmt::format("process loopback GetService HRESULT {}", hresultText(hr)));
  }
  if (HRESULT hr = (*client)->Start(); Failed(hr)) {
    return base::Fail(fmt::format("process loopback Start HRESULT {}", hresultText(hr)));
  }
  auto s = std::make_unique<wasapiStream>();
  s->dataFlow = wasapi::eRender;
  // Role -1 tells the capture loop that no default endpoint belongs to this stream, so a switch of
  // the default device does not reopen it.
  s->role = -1;
  s->client = std::move(*client);
  s->capture = std::move(capture);
  s->converter = std::move(*converter);
  return s;
}

}  // namespace quorlex::audio::detail
