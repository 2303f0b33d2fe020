#include "internal/platform/wasapi/scripted/scripted_platform.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace quorlex::platform::wasapi {

struct ScriptedPlatform::State {
  std::mutex mu;
  std::condition_variable cv;
  Knobs knobs;
  std::vector<ScriptedDevice> devices;  // present, in the order added
  std::map<std::string, std::deque<ScriptedPacket>> packets;
  std::map<std::pair<int, int>, std::string> defaults;
  std::map<std::pair<int, int>, HRESULT> defaultHr;
  ScriptedActivation activation;
  size_t activationInits = 0;
  std::map<uint32_t, std::string> images;
  std::vector<std::string> calls;
  std::atomic<int> live{0};  // apart from mu: objects are made while it is held
  int coInit = 0;
  int coUninit = 0;
  bool stopping = false;
  std::vector<std::thread> completions;

  const ScriptedDevice* Find(const std::string& id) const {
    for (const auto& d : devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  void Record(std::string call) { calls.push_back(std::move(call)); }
};

namespace {

using State = ScriptedPlatform::State;

// Counts itself among the live objects while it exists.
class Counted {
 public:
  explicit Counted(std::shared_ptr<State> s) : s_(std::move(s)) { ++s_->live; }
  virtual ~Counted() { --s_->live; }

 protected:
  std::shared_ptr<State> s_;
};

std::string FormatText(const WaveFormatExtensible& f) {
  return fmt::format("{}Hz/{}ch/{}bit/tag{:#x}", f.samplesPerSec, f.channels, f.bitsPerSample, f.formatTag);
}

class SCapture : public CaptureClient, Counted {
 public:
  SCapture(std::shared_ptr<State> s, std::string id, bool loopback)
      : Counted(std::move(s)), id_(std::move(id)), loopback_(loopback) {}

  HRESULT GetNextPacketSize(uint32_t* frames) override {
    std::lock_guard lock(s_->mu);
    *frames = 0;
    if (!loopback_ && !s_->Find(id_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    auto& q = s_->packets[id_];
    size_t first = lent_ ? 1 : 0;
    if (q.size() <= first) return S_OK;
    if (Failed(q[first].nextPacketSizeHr)) return q[first].nextPacketSizeHr;
    *frames = q[first].frames;
    return S_OK;
  }

  HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) override {
    std::lock_guard lock(s_->mu);
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (!loopback_ && !s_->Find(id_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (lent_) return AUDCLNT_E_OUT_OF_ORDER;
    auto& q = s_->packets[id_];
    if (q.empty()) return AUDCLNT_S_BUFFER_EMPTY;
    ScriptedPacket& p = q.front();
    if (Failed(p.getBufferHr)) return p.getBufferHr;
    current_ = p;
    lent_ = true;
    *data = current_.nullData ? nullptr : current_.data.data();
    *frames = current_.frames;
    *flags = current_.flags;
    return current_.getBufferHr;
  }

  HRESULT ReleaseBuffer(uint32_t frames) override {
    std::lock_guard lock(s_->mu);
    if (!lent_) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    if (frames != 0 && frames != current_.frames) return AUDCLNT_E_INVALID_SIZE;
    lent_ = false;
    if (frames != 0) {
      auto& q = s_->packets[id_];
      if (!q.empty()) q.pop_front();
    }
    return S_OK;
  }

 private:
  std::string id_;
  bool loopback_;
  bool lent_ = false;
  ScriptedPacket current_;
};

class SClient : public AudioClient, Counted {
 public:
  SClient(std::shared_ptr<State> s, std::string id, bool loopback)
      : Counted(std::move(s)), id_(std::move(id)), loopback_(loopback) {}

  HRESULT Initialize(uint32_t, uint32_t flags, ReferenceTime duration, ReferenceTime periodicity,
                     const WaveFormatExtensible& format, const Guid*) override {
    std::lock_guard lock(s_->mu);
    s_->Record(fmt::format("Initialize {} flags={:#x} buffer={} period={} {}", id_, flags, duration, periodicity,
                           FormatText(format)));
    HRESULT hr;
    if (loopback_) {
      auto& hrs = s_->activation.initializeHrs;
      hr = s_->activationInits < hrs.size() ? hrs[s_->activationInits] : S_OK;
      ++s_->activationInits;
    } else {
      const ScriptedDevice* d = s_->Find(id_);
      if (!d) return AUDCLNT_E_DEVICE_INVALIDATED;
      if (flags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM) {
        hr = d->autoConvertHr;
      } else {
        hr = format == d->mixFormat ? d->nativeHr : AUDCLNT_E_UNSUPPORTED_FORMAT;
      }
    }
    if (Succeeded(hr)) initialized_ = true;
    return hr;
  }

  HRESULT GetMixFormat(std::unique_ptr<WaveFormatExtensible>* format) override {
    std::lock_guard lock(s_->mu);
    s_->Record(fmt::format("GetMixFormat {}", id_));
    format->reset();
    if (loopback_) return E_NOTIMPL;
    const ScriptedDevice* d = s_->Find(id_);
    if (!d) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (Failed(d->mixFormatHr)) return d->mixFormatHr;
    if (!d->mixFormatNull) *format = std::make_unique<WaveFormatExtensible>(d->mixFormat);
    return S_OK;
  }

  HRESULT GetBufferSize(uint32_t* frames) override {
    *frames = 3200;
    return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
  }
  HRESULT GetCurrentPadding(uint32_t* frames) override {
    *frames = 0;
    return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
  }
  HRESULT SetEventHandle(std::shared_ptr<Event>) override { return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED; }

  HRESULT GetService(std::shared_ptr<CaptureClient>* capture) override {
    std::lock_guard lock(s_->mu);
    s_->Record(fmt::format("GetService {}", id_));
    capture->reset();
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    HRESULT hr = loopback_ ? s_->activation.getServiceHr : (s_->Find(id_) ? s_->Find(id_)->getServiceHr : S_OK);
    if (Failed(hr)) return hr;
    *capture = std::make_shared<SCapture>(s_, id_, loopback_);
    return S_OK;
  }
  HRESULT GetService(std::shared_ptr<RenderClient>* render) override {
    render->reset();
    return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
  }

  HRESULT Start() override {
    std::lock_guard lock(s_->mu);
    s_->Record(fmt::format("Start {}", id_));
    if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
    HRESULT hr = loopback_ ? s_->activation.startHr : (s_->Find(id_) ? s_->Find(id_)->startHr : S_OK);
    return hr;
  }
  HRESULT Stop() override {
    std::lock_guard lock(s_->mu);
    s_->Record(fmt::format("Stop {}", id_));
    return S_OK;
  }

 private:
  std::string id_;
  bool loopback_;
  bool initialized_ = false;
};

class SSession : public AudioSessionControl2, Counted {
 public:
  SSession(std::shared_ptr<State> s, ScriptedSession session) : Counted(std::move(s)), session_(session) {}
  HRESULT GetState(AudioSessionState* state) override {
    *state = session_.state;
    return S_OK;
  }
  HRESULT GetProcessId(uint32_t* pid) override {
    *pid = session_.pid;
    return S_OK;
  }
  HRESULT IsSystemSoundsSession() override { return session_.systemSounds ? S_OK : S_FALSE; }

 private:
  ScriptedSession session_;
};

class SSessions : public AudioSessionEnumerator, Counted {
 public:
  SSessions(std::shared_ptr<State> s, std::vector<ScriptedSession> list) : Counted(std::move(s)), list_(std::move(list)) {}
  HRESULT GetCount(int* count) override {
    *count = static_cast<int>(list_.size());
    return S_OK;
  }
  HRESULT GetSession(int index, std::shared_ptr<AudioSessionControl2>* session) override {
    session->reset();
    if (index < 0 || static_cast<size_t>(index) >= list_.size()) return E_INVALIDARG;
    *session = std::make_shared<SSession>(s_, list_[static_cast<size_t>(index)]);
    return S_OK;
  }

 private:
  std::vector<ScriptedSession> list_;
};

class SSessionManager : public AudioSessionManager, Counted {
 public:
  SSessionManager(std::shared_ptr<State> s, std::string id) : Counted(std::move(s)), id_(std::move(id)) {}
  HRESULT GetSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>* out) override {
    std::vector<ScriptedSession> list;
    {
      std::lock_guard lock(s_->mu);
      out->reset();
      const ScriptedDevice* d = s_->Find(id_);
      if (!d) return AUDCLNT_E_DEVICE_INVALIDATED;
      if (Failed(d->sessionsHr)) return d->sessionsHr;
      list = d->sessions;
    }
    *out = std::make_shared<SSessions>(s_, std::move(list));
    return S_OK;
  }

 private:
  std::string id_;
};

class SDevice : public Device, Counted {
 public:
  SDevice(std::shared_ptr<State> s, std::string id) : Counted(std::move(s)), id_(std::move(id)) {}
  HRESULT Activate(std::shared_ptr<AudioClient>* client) override {
    std::lock_guard lock(s_->mu);
    s_->Record(fmt::format("Activate {}", id_));
    client->reset();
    const ScriptedDevice* d = s_->Find(id_);
    if (!d) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (Failed(d->activateHr)) return d->activateHr;
    *client = std::make_shared<SClient>(s_, id_, false);
    return S_OK;
  }
  HRESULT Activate(std::shared_ptr<AudioSessionManager>* sessions) override {
    std::lock_guard lock(s_->mu);
    sessions->reset();
    const ScriptedDevice* d = s_->Find(id_);
    if (!d) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (Failed(d->activateHr)) return d->activateHr;
    *sessions = std::make_shared<SSessionManager>(s_, id_);
    return S_OK;
  }
  HRESULT GetId(std::string* id) override {
    std::lock_guard lock(s_->mu);
    const ScriptedDevice* d = s_->Find(id_);
    if (d && Failed(d->getIdHr)) return d->getIdHr;
    *id = id_;
    return S_OK;
  }

 private:
  std::string id_;
};

class SCollection : public DeviceCollection, Counted {
 public:
  SCollection(std::shared_ptr<State> s, std::vector<std::string> ids) : Counted(std::move(s)), ids_(std::move(ids)) {}
  HRESULT GetCount(uint32_t* count) override {
    std::lock_guard lock(s_->mu);
    *count = static_cast<uint32_t>(ids_.size());
    return s_->knobs.getCountHr;
  }
  HRESULT Item(uint32_t index, std::shared_ptr<Device>* device) override {
    {
      std::lock_guard lock(s_->mu);
      device->reset();
      if (index >= ids_.size() || s_->knobs.failingItem == index) return E_FAIL;
    }
    *device = std::make_shared<SDevice>(s_, ids_[index]);
    return S_OK;
  }

 private:
  std::vector<std::string> ids_;
};

class SEnumerator : public DeviceEnumerator, Counted {
 public:
  explicit SEnumerator(std::shared_ptr<State> s) : Counted(std::move(s)) {}
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, std::shared_ptr<Device>* device) override {
    std::string id;
    {
      std::lock_guard lock(s_->mu);
      s_->Record(fmt::format("GetDefaultAudioEndpoint {} {}", static_cast<int>(flow), static_cast<int>(role)));
      device->reset();
      auto key = std::make_pair(static_cast<int>(flow), static_cast<int>(role));
      if (auto it = s_->defaultHr.find(key); it != s_->defaultHr.end() && Failed(it->second)) return it->second;
      auto it = s_->defaults.find(key);
      if (it == s_->defaults.end() || it->second.empty() || !s_->Find(it->second)) return E_NOTFOUND;
      id = it->second;
    }
    *device = std::make_shared<SDevice>(s_, id);
    return S_OK;
  }
  HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t, std::shared_ptr<DeviceCollection>* devices) override {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(s_->mu);
      s_->Record(fmt::format("EnumAudioEndpoints {}", static_cast<int>(flow)));
      devices->reset();
      if (Failed(s_->knobs.enumHr)) return s_->knobs.enumHr;
      for (const auto& d : s_->devices) {
        if (d.flow == flow) ids.push_back(d.id);
      }
    }
    *devices = std::make_shared<SCollection>(s_, std::move(ids));
    return S_OK;
  }
};

class SOperation : public ActivateAudioInterfaceAsyncOperation {
 public:
  SOperation(HRESULT hr, std::shared_ptr<AudioClient> client) : hr_(hr), client_(std::move(client)) {}
  HRESULT GetActivateResult(HRESULT* hr, std::shared_ptr<AudioClient>* client) override {
    *hr = hr_;
    *client = client_;
    return S_OK;
  }

 private:
  HRESULT hr_;
  std::shared_ptr<AudioClient> client_;
};

class SHandle : public ProcessHandle {
 public:
  explicit SHandle(uint32_t pid) : pid(pid) {}
  uint32_t pid;
};

}  // namespace

ScriptedPlatform::ScriptedPlatform() : state_(std::make_shared<State>()) {}

ScriptedPlatform::~ScriptedPlatform() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    threads.swap(state_->completions);
  }
  state_->cv.notify_all();
  for (auto& t : threads) t.join();
}

void ScriptedPlatform::AddDevice(ScriptedDevice device) {
  std::lock_guard lock(state_->mu);
  state_->devices.push_back(std::move(device));
}

void ScriptedPlatform::RemoveDevice(const std::string& id) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->devices, [&](const ScriptedDevice& d) { return d.id == id; });
}

void ScriptedPlatform::SetDefault(EDataFlow flow, const std::string& id, std::vector<ERole> roles) {
  std::lock_guard lock(state_->mu);
  for (ERole r : roles) state_->defaults[{static_cast<int>(flow), static_cast<int>(r)}] = id;
}

void ScriptedPlatform::SetDefaultHr(EDataFlow flow, ERole role, HRESULT hr) {
  std::lock_guard lock(state_->mu);
  state_->defaultHr[{static_cast<int>(flow), static_cast<int>(role)}] = hr;
}

void ScriptedPlatform::Push(const std::string& id, ScriptedPacket packet) {
  std::lock_guard lock(state_->mu);
  state_->packets[id].push_back(std::move(packet));
}

size_t ScriptedPlatform::Pending(const std::string& id) {
  std::lock_guard lock(state_->mu);
  return state_->packets[id].size();
}

void ScriptedPlatform::SetActivation(ScriptedActivation a) {
  std::lock_guard lock(state_->mu);
  state_->activation = std::move(a);
  state_->activationInits = 0;
}

void ScriptedPlatform::SetImage(uint32_t pid, std::string path) {
  std::lock_guard lock(state_->mu);
  state_->images[pid] = std::move(path);
}

void ScriptedPlatform::SetKnobs(Knobs knobs) {
  std::lock_guard lock(state_->mu);
  state_->knobs = std::move(knobs);
}

std::vector<std::string> ScriptedPlatform::Calls() {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

int ScriptedPlatform::LiveObjects() { return state_->live; }

int ScriptedPlatform::CoInitializeCalls() {
  std::lock_guard lock(state_->mu);
  return state_->coInit;
}

int ScriptedPlatform::CoUninitializeCalls() {
  std::lock_guard lock(state_->mu);
  return state_->coUninit;
}

HRESULT ScriptedPlatform::CoInitializeEx(uint32_t) {
  std::lock_guard lock(state_->mu);
  ++state_->coInit;
  return state_->knobs.coInitializeHr;
}

void ScriptedPlatform::CoUninitialize() {
  std::lock_guard lock(state_->mu);
  ++state_->coUninit;
}

HRESULT ScriptedPlatform::CreateDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* enumerator) {
  {
    std::lock_guard lock(state_->mu);
    enumerator->reset();
    if (Failed(state_->knobs.createEnumeratorHr)) return state_->knobs.createEnumeratorHr;
  }
  *enumerator = std::make_shared<SEnumerator>(state_);
  return S_OK;
}

base::Result<ActivateAudioInterfaceAsyncProc> ScriptedPlatform::FindActivateAudioInterfaceAsync() {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->activation.available) {
      return base::Fail(
          "Failed to find ActivateAudioInterfaceAsync procedure in mmdevapi.dll: The specified procedure could not be "
          "found.");
    }
  }
  std::weak_ptr<State> weak = state_;
  return ActivateAudioInterfaceAsyncProc(
      [weak](std::u16string_view path, const PropVariantBlob& params,
             std::shared_ptr<ActivateAudioInterfaceCompletionHandler> handler,
             std::shared_ptr<ActivateAudioInterfaceAsyncOperation>* operation) -> HRESULT {
        auto s = weak.lock();
        if (!s) return E_FAIL;
        std::lock_guard lock(s->mu);
        operation->reset();
        AudioClientActivationParams p{};
        if (params.vt == VT_BLOB && params.blobSize >= sizeof p && params.blobData) {
          p = *static_cast<const AudioClientActivationParams*>(params.blobData);
        }
        s->Record(fmt::format("ActivateAudioInterfaceAsync {} type={} pid={} mode={}",
                              path == VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK ? "process-loopback" : "other",
                              p.activationType, p.targetProcessID, p.processLoopbackMode));
        ScriptedActivation a = s->activation;
        if (Failed(a.callHr)) return a.callHr;
        std::shared_ptr<AudioClient> client;
        if (a.deliverClient) client = std::make_shared<SClient>(s, kScriptedProcessLoopback, true);
        auto op = std::make_shared<SOperation>(a.resultHr, std::move(client));
        *operation = op;
        s->completions.emplace_back([s, op, handler = std::move(handler), after = a.completeAfter]() mutable {
          {
            std::unique_lock lock(s->mu);
            if (!after) {
              s->cv.wait(lock, [&] { return s->stopping; });
            } else {
              s->cv.wait_for(lock, *after, [&] { return s->stopping; });
            }
            if (s->stopping) return;
          }
          handler->ActivateCompleted(op.get());
          op.reset();
          handler.reset();
        });
        return S_OK;
      });
}

std::unique_ptr<ProcessHandle> ScriptedPlatform::OpenProcess(uint32_t, bool, uint32_t pid) {
  std::lock_guard lock(state_->mu);
  if (!state_->images.count(pid)) return nullptr;
  return std::make_unique<SHandle>(pid);
}

bool ScriptedPlatform::QueryFullProcessImageName(const ProcessHandle& process, uint32_t, std::string* path) {
  auto* h = dynamic_cast<const SHandle*>(&process);
  std::lock_guard lock(state_->mu);
  if (!h) return false;
  auto it = state_->images.find(h->pid);
  if (it == state_->images.end() || it->second.empty()) return false;
  *path = it->second;
  return true;
}

}  // namespace quorlex::platform::wasapi
