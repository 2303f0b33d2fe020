/*
 * Lists the streams of one device as audio sessions, taken as a snapshot. The manager resolves the
 * device name to the server's index, queries the streams on that side and wraps those whose device
 * index matches. The resulting objects answer from stored values without the connection or its
 * lock, so a stream that changes later shows up only in a new enumerator.
 */
#include "internal/platform/wasapi/pulse/sessions.h"

#include <vector>

#include "internal/platform/wasapi/pulse/introspect.h"

namespace quorlex::platform::wasapi::pulse {

namespace {

class Session : public AudioSessionControl2 {
 public:
  explicit Session(StreamInfo info) : info_(std::move(info)) {}
  HRESULT GetState(AudioSessionState* state) override {
    if (!state) return E_POINTER;
    *state = info_.corked ? AudioSessionStateInactive : AudioSessionStateActive;
    return S_OK;
  }
  HRESULT GetProcessId(uint32_t* pid) override {
    if (!pid) return E_POINTER;
    *pid = info_.pid;
    return S_OK;
  }
  // Both results are success codes, so a caller has to compare with S_OK; Succeeded is true for
  // either.
  HRESULT IsSystemSoundsSession() override { return info_.role == "event" ? S_OK : S_FALSE; }

 private:
  StreamInfo info_;
};

class Sessions : public AudioSessionEnumerator {
 public:
  explicit Sessions(std::vector<std::shared_ptr<AudioSessionControl2>> list) : list_(std::move(list)) {}
  HRESULT GetCount(int* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<int>(list_.size());
    return S_OK;
  }
  HRESULT GetSession(int index, std::shared_ptr<AudioSessionControl2>* session) override {
    if (!session) return E_POINTER;
    session->reset();
    // The negative test comes first because the cast would turn -1 into a huge size. On failure
    // the caller's pointer is already cleared.
    if (index < 0 || static_cast<size_t>(index) >= list_.size()) return E_INVALIDARG;
    *session = list_[static_cast<size_t>(index)];
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<AudioSessionControl2>> list_;
};

class Manager : public AudioSessionManager {
 public:
  Manager(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device)
      : conn_(std::move(conn)), flow_(flow), device_(std::move(device)) {}

  HRESULT GetSessionEnumerator(std::shared_ptr<AudioSessionEnumerator>* out) override {
    if (!out) return E_POINTER;
    out->reset();
    Connection::Lock lock(*conn_);
    auto devices = QueryEndpoints(*conn_, flow_ == eRender);
    if (!devices) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    // Streams name their device by index, hence this lookup. A failed query is reported as a lost
    // service, a name that is not in the list as a lost device.
    uint32_t index = PA_INVALID_INDEX;
    for (const auto& d : *devices) {
      if (d.name == device_) index = d.index;
    }
    if (index == PA_INVALID_INDEX) return AUDCLNT_E_DEVICE_INVALIDATED;
    auto streams = flow_ == eRender ? QuerySinkInputs(*conn_) : QuerySourceOutputs(*conn_);
    if (!streams) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    std::vector<std::shared_ptr<AudioSessionControl2>> list;
    for (auto& s : *streams) {
      // A device without streams gives an empty enumerator and S_OK, not an error.
      if (s.device == index) list.push_back(std::make_shared<Session>(std::move(s)));
    }
    *out = std::make_shared<Sessions>(std::move(list));
    return S_OK;
  }

 private:
  std::shared_ptr<Connection> conn_;
  EDataFlow flow_;
  std::string device_;
};

}  // namespace

std::shared_ptr<AudioSessionManager> NewSessionManager(std::shared_ptr<Connection> conn, EDataFlow flow,
                                                       std::string device) {
  return std::make_shared<Manager>(std::move(conn), flow, std::move(device));
}

}  // namespace quorlex::platform::wasapi::pulse
