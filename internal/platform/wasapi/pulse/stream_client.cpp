/*
 * Runs one PulseAudio stream behind the AudioClient interface: playback to a sink, recording from
 * a source, or recording a sink's monitor as loopback. Initialize connects the stream corked and
 * publishes it as core_, which later calls check for; Start uncorks it. Captured data goes from
 * OnRead into the packet queue, while written audio waits in the render buffer until FlushLocked
 * passes it on, called from OnWrite, Start or the render client. The render client shares
 * ownership of the core, so the stream can outlive the StreamClient.
 */
#include "internal/platform/wasapi/pulse/stream_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "internal/platform/wasapi/pulse/format_map.h"
#include "internal/platform/wasapi/pulse/introspect.h"
#include "internal/platform/wasapi/pulse/packet_queue.h"
#include "internal/platform/wasapi/pulse/render_buffer.h"

namespace quorlex::platform::wasapi::pulse {

namespace {

// The stream and what its callbacks feed; callbacks get a raw pointer, and
// the destructor detaches them under the lock before anything is freed.
struct StreamCore {
  // Held here so that the connection is still there when the destructor needs its lock.
  std::shared_ptr<Connection> conn;
  pa_stream* stream = nullptr;
  bool render = false;
  std::shared_ptr<PacketQueue> packets;  // capture
  std::shared_ptr<RenderBuffer> buffer;  // render
  // Guards event, which SetEventHandle replaces on the client's thread while stream callbacks read
  // it.
  std::mutex eventMu;
  std::shared_ptr<Event> event;

  ~StreamCore() {
    // Null when pa_stream_new failed; there is nothing to detach then.
    if (!stream) return;
    Connection::Lock lock(*conn);
    // Callbacks go before the disconnect, which itself changes the state and would otherwise call
    // OnState on a core being destroyed.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }

  // Call with the connection lock held, as the stream state is read directly.
  bool Failed() const {
    pa_stream_state_t st = pa_stream_get_state(stream);
    return st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
  }

  void SignalEvent() {
    // Copying the pointer lets Set run outside eventMu and keeps the event alive if it is replaced
    // meanwhile.
    std::shared_ptr<Event> e;
    {
      std::lock_guard lock(eventMu);
      e = event;
    }
    if (e) e->Set();
  }

  // Under the lock: hands the server as much written audio as it takes.
  void FlushLocked() {
    // A corked stream is READY too, so audio written before Start can already be handed over.
    if (!render || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    size_t writable = pa_stream_writable_size(stream);
    // The size_t form of -1 signals an error; unchecked, it would pass for unlimited room.
    if (writable == static_cast<size_t>(-1)) return;
    size_t padding = static_cast<size_t>(buffer->PaddingFrames()) * pa_frame_size(pa_stream_get_sample_spec(stream));
    // 480 frames of 8 bytes are 3,840 bytes of padding; if the server has room for 2,000, want is
    // 2,000.
    size_t want = std::min(writable, padding);
    if (want == 0) return;
    void* dst = nullptr;
    // In and out: the library may grant a block of another size than asked, so Take is bounded by
    // both. What does not fit stays in the ring for the next flush.
    size_t n = want;
    if (pa_stream_begin_write(stream, &dst, &n) < 0 || !dst) return;
    size_t got = buffer->Take(static_cast<uint8_t*>(dst), std::min(n, want));
    if (got == 0) {
      // A block from begin_write must be either written or cancelled.
      pa_stream_cancel_write(stream);
      return;
    }
    pa_stream_write(stream, dst, got, nullptr, 0, PA_SEEK_RELATIVE);
  }

  static void OnState(pa_stream* s, void* ud) {
    auto* core = static_cast<StreamCore*>(ud);
    pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
      // Render has no packet queue; its client learns of the failure from the event and the next
      // GetCurrentPadding.
      if (core->packets) core->packets->Fail();
      core->SignalEvent();
    }
    // Signalled for every state, not just failures, because Initialize waits for READY as well.
    core->conn->Signal();
  }

  static void OnRead(pa_stream* s, size_t, void* ud) {
    auto* core = static_cast<StreamCore*>(ud);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0) return;
      // Nothing to read, so there is no fragment to drop. A hole has null data but a nonzero size
      // and must be dropped like real data, or peek would return it again.
      if (n == 0) return;
      core->packets->Push(static_cast<const uint8_t*>(data), n);  // null data: a hole, pushed as silence
      pa_stream_drop(s);
    }
  }

  // The server wants data: hand it what is written and wake the renderer
  // to write more.
  static void OnWrite(pa_stream*, size_t, void* ud) {
    auto* core = static_cast<StreamCore*>(ud);
    core->FlushLocked();
    core->SignalEvent();
  }
};

// Empty both when the query fails and when no device has the name; callers tell the two apart with
// Ready().
std::optional<DeviceInfo> FindDevice(const Connection& c, EDataFlow flow, const std::string& name) {
  auto devices = flow == eRender ? QuerySinks(c) : QuerySources(c);
  if (!devices) return std::nullopt;
  for (auto& d : *devices) {
    if (d.name == name) return d;
  }
  return std::nullopt;
}

class StreamClient : public AudioClient {
 public:
  StreamClient(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device)
      : conn_(std::move(conn)), flow_(flow), device_(std::move(device)) {}

  HRESULT GetMixFormat(std::unique_ptr<WaveFormatExtensible>* format) override {
    if (!format) return E_POINTER;
    format->reset();
    Connection::Lock lock(*conn_);
    auto dev = FindDevice(*conn_, flow_, device_);
    if (!dev) return conn_->Ready() ? AUDCLNT_E_DEVICE_INVALIDATED : AUDCLNT_E_SERVICE_NOT_RUNNING;
    *format = std::make_unique<WaveFormatExtensible>(MixFormatOf(dev->spec));
    return S_OK;
  }

  HRESULT Initialize(uint32_t shareMode, uint32_t flags, ReferenceTime duration, ReferenceTime,
                     const WaveFormatExtensible& format, const Guid*) override {
    if (core_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (shareMode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    auto spec = SpecOf(format);
    if (!spec) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // A render device gives playback, or with the loopback flag a recording of its monitor. A
    // capture device takes no loopback flag.
    bool loopback = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    if (flow_ == eCapture && loopback) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    bool render = flow_ == eRender && !loopback;

    Connection::Lock lock(*conn_);
    auto dev = FindDevice(*conn_, flow_, device_);
    if (!dev) return conn_->Ready() ? AUDCLNT_E_DEVICE_INVALIDATED : AUDCLNT_E_SERVICE_NOT_RUNNING;
    // Without conversion a shared stream must use the device's own format.
    if ((flags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM) == 0) {
      // Compared after the round trip through MixFormatOf, so the format GetMixFormat reports is
      // what passes, even where it differs from the device's raw spec.
      auto mix = SpecOf(MixFormatOf(dev->spec));
      if (!mix || !pa_sample_spec_equal(&*mix, &*spec)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }

    auto core = std::make_shared<StreamCore>();
    core->conn = conn_;
    core->render = render;
    uint32_t frameBytes = static_cast<uint32_t>(pa_frame_size(&*spec));
    uint32_t period = PeriodFrames(spec->rate);
    bufferFrames_ = BufferFrames(duration, spec->rate);
    if (render) {
      core->buffer = std::make_shared<RenderBuffer>(frameBytes, bufferFrames_);
    } else {
      core->packets = std::make_shared<PacketQueue>(frameBytes, period, CaptureQueueFrames(bufferFrames_, spec->rate));
    }

    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec->channels, PA_CHANNEL_MAP_DEFAULT);
    const char* name = render ? "Quorlex playback" : loopback ? "Quorlex loopback" : "Quorlex capture";
    core->stream = pa_stream_new(conn_->context(), name, &*spec, &map);
    if (!core->stream) return HresultOfContextError(*conn_);
    // Set before connecting so that no state change is missed. The callback holds a raw pointer,
    // which the core's destructor detaches.
    pa_stream_set_state_callback(core->stream, StreamCore::OnState, core.get());
    // Corked means no audio runs until Start. DONT_MOVE keeps the server from shifting the stream
    // to another device, so losing the device ends the stream and surfaces as
    // AUDCLNT_E_DEVICE_INVALIDATED.
    auto streamFlags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field "server default"
    int rc;
    if (render) {
      // The server keeps 100 ms (or the buffer, if shorter) queued beyond ours.
      uint32_t target = std::min<uint32_t>(bufferFrames_, spec->rate / 10);
      // At 48,000 Hz a tenth of a second is 4,800 frames, so a 9,600-frame buffer with 8-byte
      // frames gives 38,400 bytes; a 2,000-frame buffer gives 16,000.
      attr.tlength = target * frameBytes;
      pa_stream_set_write_callback(core->stream, StreamCore::OnWrite, core.get());
      rc = pa_stream_connect_playback(core->stream, device_.c_str(), &attr, streamFlags, nullptr, nullptr);
    } else {
      // Asks for fragments of one period, the same period the packet queue is built with.
      attr.fragsize = period * frameBytes;
      pa_stream_set_read_callback(core->stream, StreamCore::OnRead, core.get());
      // A sink cannot be recorded directly; its monitor source carries what it plays.
      std::string source = loopback ? dev->monitorSource : device_;
      rc = pa_stream_connect_record(core->stream, source.c_str(), &attr, streamFlags);
    }
    if (rc < 0) return HresultOfContextError(*conn_);
    bool settled = conn_->WaitUntil([&] { return pa_stream_get_state(core->stream) != PA_STREAM_CREATING; });
    if (!settled || pa_stream_get_state(core->stream) != PA_STREAM_READY) {
      // The core's destructor takes the (recursive) lock again to detach.
      return settled ? HresultOfContextError(*conn_) : AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    eventCallback_ = (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    // Published last: after any earlier return core_ is still null, so the other calls report "not
    // initialized" and Initialize can be tried again.
    core_ = std::move(core);
    return S_OK;
  }

  HRESULT GetBufferSize(uint32_t* frames) override {
    if (!frames) return E_POINTER;
    if (!core_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = bufferFrames_;
    return S_OK;
  }

  HRESULT GetCurrentPadding(uint32_t* frames) override {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (!core_) return AUDCLNT_E_NOT_INITIALIZED;
    {
      Connection::Lock lock(*conn_);
      if (core_->Failed()) return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    // For render this counts frames still in our buffer, not those the server has queued. For
    // capture it is the size of the next packet.
    if (core_->buffer) {
      *frames = core_->buffer->PaddingFrames();
    } else {
      uint32_t next = 0;
      HRESULT hr = core_->packets->GetNextPacketSize(&next);
      if (Failed(hr)) return hr;
      *frames = next;
    }
    return S_OK;
  }

  HRESULT SetEventHandle(std::shared_ptr<Event> event) override {
    if (!core_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!eventCallback_) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    if (!event) return E_INVALIDARG;
    {
      // The core's copy serves failures, write requests and Start; the packet queue gets its own
      // below.
      std::lock_guard lock(core_->eventMu);
      core_->event = event;
    }
    if (core_->packets) core_->packets->SetEvent(event);
    eventSet_ = true;
    return S_OK;
  }

  HRESULT GetService(std::shared_ptr<CaptureClient>* capture) override {
    if (!capture) return E_POINTER;
    capture->reset();
    if (!core_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!core_->packets) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    *capture = std::make_shared<QueueCaptureClient>(core_->packets, core_);
    return S_OK;
  }

  HRESULT GetService(std::shared_ptr<RenderClient>* render) override {
    if (!render) return E_POINTER;
    render->reset();
    if (!core_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!core_->buffer) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    // Weak, because BufferRenderClient already owns the core and keeps the stream alive.
    // ReleaseBuffer has let go of the buffer's mutex before this runs, so the connection lock is
    // taken first and the mutex second, as in Start.
    std::weak_ptr<StreamCore> weak = core_;
    *render = std::make_shared<BufferRenderClient>(core_->buffer, core_, [weak] {
      if (auto core = weak.lock()) {
        Connection::Lock lock(*core->conn);
        core->FlushLocked();
      }
    });
    return S_OK;
  }

  HRESULT Start() override {
    if (!core_) return AUDCLNT_E_NOT_INITIALIZED;
    if (started_) return AUDCLNT_E_NOT_STOPPED;
    // In event mode the client would have nothing to wake it without a handle.
    if (eventCallback_ && !eventSet_) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    Connection::Lock lock(*conn_);
    if (core_->Failed()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!conn_->Await(pa_stream_cork(core_->stream, 0, SignalStreamSuccess, conn_.get()))) {
      return core_->Failed() ? AUDCLNT_E_DEVICE_INVALIDATED : AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    started_ = true;
    // Hands over what was written before Start; for capture it returns at once. The event then
    // wakes the client for its first pass without waiting for a server request.
    core_->FlushLocked();
    core_->SignalEvent();
    return S_OK;
  }

  HRESULT Stop() override {
    if (!core_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!started_) return S_FALSE;
    // Cleared whatever the cork's outcome, so Stop also succeeds on a failed stream and a later
    // Start reports the failure. Corking only pauses: audio in the buffer or queue is kept.
    started_ = false;
    Connection::Lock lock(*conn_);
    if (!core_->Failed()) conn_->Await(pa_stream_cork(core_->stream, 1, SignalStreamSuccess, conn_.get()));
    return S_OK;
  }

 private:
  std::shared_ptr<Connection> conn_;
  EDataFlow flow_;
  std::string device_;
  std::shared_ptr<StreamCore> core_;
  uint32_t bufferFrames_ = 0;
  bool eventCallback_ = false;
  bool eventSet_ = false;
  bool started_ = false;
};

}  // namespace

// Reads the context's last error, so call it right after the failing operation, before another one
// overwrites the code.
HRESULT HresultOfContextError(const Connection& c) {
  switch (pa_context_errno(c.context())) {
    case PA_ERR_NOENTITY:
      return AUDCLNT_E_DEVICE_INVALIDATED;
    case PA_ERR_ACCESS:
      return E_ACCESSDENIED;
    case PA_ERR_BUSY:
      return AUDCLNT_E_DEVICE_IN_USE;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID:
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED:
      return AUDCLNT_E_SERVICE_NOT_RUNNING;
    default:
      return E_FAIL;
  }
}

// Does not contact the server; an unknown device name shows up in GetMixFormat or Initialize.
std::shared_ptr<AudioClient> NewStreamClient(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device) {
  return std::make_shared<StreamClient>(std::move(conn), flow, std::move(device));
}

}  // namespace quorlex::platform::wasapi::pulse
