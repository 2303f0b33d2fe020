/*
 * Turns the server's sinks and non-monitor sources into device objects that later build stream
 * clients and session managers by endpoint name. NewDeviceEnumerator opens a connection and hands
 * it to the enumerator, which checks before querying that it is still ready and opens another if
 * it is not. Devices share the connection their query ran on, so those handed out before a
 * reconnect stay on the old one.
 */
#include "internal/platform/wasapi/pulse/endpoints.h"

#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/wasapi/pulse/connection.h"
#include "internal/platform/wasapi/pulse/introspect.h"
#include "internal/platform/wasapi/pulse/sessions.h"
#include "internal/platform/wasapi/pulse/stream_client.h"

namespace quorlex::platform::wasapi::pulse {

namespace {

// The endpoint is remembered by its server name, which doubles as its ID; the numeric index from
// the query is not kept.
class PulseDevice : public Device {
 public:
  PulseDevice(std::shared_ptr<Connection> conn, EDataFlow flow, std::string name)
      : conn_(std::move(conn)), flow_(flow), name_(std::move(name)) {}

  HRESULT Activate(std::shared_ptr<AudioClient>* client) override {
    if (!client) return E_POINTER;
    *client = NewStreamClient(conn_, flow_, name_);
    return S_OK;
  }
  HRESULT Activate(std::shared_ptr<AudioSessionManager>* sessions) override {
    if (!sessions) return E_POINTER;
    *sessions = NewSessionManager(conn_, flow_, name_);
    return S_OK;
  }
  HRESULT GetId(std::string* id) override {
    if (!id) return E_POINTER;
    *id = name_;
    return S_OK;
  }

 private:
  std::shared_ptr<Connection> conn_;
  EDataFlow flow_;
  std::string name_;
};

// A snapshot: the list is fixed at construction, so a device that appears later is seen only in a
// new enumeration.
class PulseCollection : public DeviceCollection {
 public:
  explicit PulseCollection(std::vector<std::shared_ptr<Device>> devices) : devices_(std::move(devices)) {}
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(devices_.size());
    return S_OK;
  }
  HRESULT Item(uint32_t index, std::shared_ptr<Device>* device) override {
    if (!device) return E_POINTER;
    // Cleared before the range check, so an index equal to the count yields E_INVALIDARG and a
    // null device.
    device->reset();
    if (index >= devices_.size()) return E_INVALIDARG;
    *device = devices_[index];
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<Device>> devices_;
};

class PulseEnumerator : public DeviceEnumerator {
 public:
  PulseEnumerator(PulseOptions options, std::shared_ptr<Connection> conn)
      : options_(std::move(options)), conn_(std::move(conn)) {}

  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, std::shared_ptr<Device>* device) override {
    if (!device) return E_POINTER;
    device->reset();
    // The role is range-checked here and then plays no part in the choice.
    if (role < eConsole || role > eCommunications || (flow != eRender && flow != eCapture)) return E_INVALIDARG;
    std::shared_ptr<Connection> conn;
    if (HRESULT hr = Live(&conn); Failed(hr)) return hr;
    Connection::Lock lock(*conn);
    auto defaults = QueryDefaults(*conn);
    auto endpoints = QueryEndpoints(*conn, flow == eRender);
    // A failed query ends the call here, while an empty endpoint list passes and ends in
    // E_NOTFOUND below.
    if (!defaults || !endpoints) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    const std::string& name = flow == eRender ? defaults->sink : defaults->source;
    // A default source that is a monitor is no microphone: it is not listed.
    for (const auto& e : *endpoints) {
      // An empty default name must not match, because QueryEndpoints turns a missing device name
      // into an empty string too.
      if (!name.empty() && e.name == name) {
        *device = std::make_shared<PulseDevice>(conn, flow, e.name);
        return S_OK;
      }
    }
    return E_NOTFOUND;
  }

  HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t stateMask, std::shared_ptr<DeviceCollection>* devices) override {
    if (!devices) return E_POINTER;
    devices->reset();
    if (flow != eRender && flow != eCapture) return E_INVALIDARG;
    std::vector<std::shared_ptr<Device>> list;
    // Without the active bit no query is made: the caller gets S_OK and an empty collection, even
    // if the server is gone.
    if (stateMask & DEVICE_STATE_ACTIVE) {
      std::shared_ptr<Connection> conn;
      if (HRESULT hr = Live(&conn); Failed(hr)) return hr;
      Connection::Lock lock(*conn);
      auto endpoints = QueryEndpoints(*conn, flow == eRender);
      if (!endpoints) return AUDCLNT_E_SERVICE_NOT_RUNNING;
      for (const auto& e : *endpoints) list.push_back(std::make_shared<PulseDevice>(conn, flow, e.name));
    }
    *devices = std::make_shared<PulseCollection>(std::move(list));
    return S_OK;
  }

 private:
  // The connection, made anew when the server went away and came back.
  HRESULT Live(std::shared_ptr<Connection>* out) {
    // mu_ keeps two threads from replacing conn_ at once. The connection's own lock is held only
    // inside the inner scope, so it is released before conn_ may be reassigned and its old
    // connection dropped.
    std::lock_guard lock(mu_);
    bool ready;
    {
      Connection::Lock l(*conn_);
      ready = conn_->Ready();
    }
    if (!ready) {
      std::shared_ptr<Connection> fresh;
      // On failure conn_ keeps the old connection, so the next call finds it not ready and tries
      // again.
      if (HRESULT hr = Connection::Open(options_, &fresh); Failed(hr)) return hr;
      conn_ = std::move(fresh);
    }
    *out = conn_;
    return S_OK;
  }

  PulseOptions options_;
  std::mutex mu_;
  std::shared_ptr<Connection> conn_;
};

}  // namespace

HRESULT NewDeviceEnumerator(const PulseOptions& options, std::shared_ptr<DeviceEnumerator>* out) {
  if (!out) return E_POINTER;
  out->reset();
  std::shared_ptr<Connection> conn;
  // Connecting here reports an absent server when the enumerator is created, not at its first use.
  if (HRESULT hr = Connection::Open(options, &conn); Failed(hr)) return hr;
  *out = std::make_shared<PulseEnumerator>(options, std::move(conn));
  return S_OK;
}

}  // namespace quorlex::platform::wasapi::pulse
