/*
 * Captures the audio of a process tree, or of everything but that tree, by recording each matching
 * sink-input on the default sink separately and summing the recordings. Initialize creates a
 * Mixer, whose Begin subscribes to server events and opens the first monitors. Later events add or
 * end monitors, OnRead fills their fifos, and Mix, run from reads and from a timer, drains them
 * together into the packet queue that the capture client reads. Start and Stop only decide whether
 * mixed audio is kept. Callbacks hold raw pointers to the Mixer, so Shutdown must run before it is
 * destroyed.
 */
#include "internal/platform/wasapi/pulse/process_loopback.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/platform/wasapi/activation.h"
#include "internal/platform/wasapi/procfs.h"
#include "internal/platform/wasapi/pulse/connection.h"
#include "internal/platform/wasapi/pulse/format_map.h"
#include "internal/platform/wasapi/pulse/introspect.h"
#include "internal/platform/wasapi/pulse/packet_queue.h"
#include "internal/platform/wasapi/pulse/stream_client.h"

namespace quorlex::platform::wasapi::pulse {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The timer keeps the mix moving when no read callback comes, for instance once the last stream
// being waited for has gone quiet.
constexpr pa_usec_t kMixInterval = 10 * PA_USEC_PER_MSEC;
// How long a quiet stream is waited for before it is zero-filled.
constexpr auto kQuietAfter = std::chrono::milliseconds(50);
// A stream's backlog beyond this is dropped, oldest first.
constexpr uint32_t kMaxBacklogMs = 1000;

// Clamping comes first because the sum of several streams can pass 1.0 and would overflow the
// integer types. Scaling is symmetric: in 16 bits, 1.0 gives 32767 and -1.0 gives -32767.
void WriteSample(float x, pa_sample_format_t f, uint8_t* out) {
  x = std::clamp(x, -1.0f, 1.0f);
  switch (f) {
    case PA_SAMPLE_S16LE: {
      auto v = static_cast<int16_t>(std::lround(x * 32767.0f));
      std::memcpy(out, &v, 2);
      break;
    }
    case PA_SAMPLE_S24LE: {
      auto v = static_cast<int32_t>(std::lround(static_cast<double>(x) * 8388607.0));
      // Packed 24-bit samples are the three low bytes, lowest first; the top byte only repeats the
      // sign.
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    case PA_SAMPLE_S32LE: {
      // Computed in double because a float cannot hold 2147483647: it would round up to
      // 2147483648, and full scale would overflow.
      auto v = static_cast<int32_t>(std::llround(static_cast<double>(x) * 2147483647.0));
      std::memcpy(out, &v, 4);
      break;
    }
    default:
      std::memcpy(out, &x, 4);
      break;
  }
}

// Everything here runs with the connection's lock held: on the mainloop
// thread in callbacks, or on the client's thread under Connection::Lock.
class Mixer {
 public:
  Mixer(std::shared_ptr<Connection> conn, pa_sample_spec out, uint32_t target, uint32_t mode,
        std::shared_ptr<PacketQueue> packets)
      : conn_(std::move(conn)), out_(out), target_(target), mode_(mode), packets_(std::move(packets)) {}

  HRESULT Begin() {
    pa_context* ctx = conn_->context();
    // Events are turned on before the streams are listed, so one that starts in between is not
    // missed. A stream seen both ways is taken once, since Consider ignores those with a live
    // monitor.
    pa_context_set_subscribe_callback(ctx, OnEvent, this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    if (!conn_->Await(pa_context_subscribe(ctx, mask, SignalSuccess, conn_.get()))) {
      return AUDCLNT_E_SERVICE_NOT_RUNNING;
    }
    auto defaults = QueryDefaults(*conn_);
    auto sinks = QuerySinks(*conn_);
    auto inputs = QuerySinkInputs(*conn_);
    if (!defaults || !sinks || !inputs) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    // Has to precede Consider, which turns everything away while defaultSink_ is PA_INVALID_INDEX.
    SetDefaultSink(defaults->sink, *sinks);
    for (const auto& i : *inputs) Consider(i);
    timer_ = pa_context_rttime_new(ctx, pa_rtclock_now() + kMixInterval, OnTimer, this);
    return S_OK;
  }

  // Cuts every path by which the mainloop could still reach this object: the subscription, pending
  // requests, the timer and the streams. It also runs after a Begin that failed halfway, so it
  // copes with parts that were never created.
  void Shutdown() {
    pa_context* ctx = conn_->context();
    pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
    for (pa_operation* op : ops_) {
      // Only a running operation needs cancelling, but the reference Track kept is dropped in
      // either case.
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    ops_.clear();
    if (timer_) conn_->api()->time_free(timer_);
    timer_ = nullptr;
    for (auto& [index, m] : monitors_) Close(*m);
    monitors_.clear();
  }

  void SetRunning(bool running) { running_ = running; }

 private:
  // One record stream tied to one sink-input. Its callbacks receive this object's address, which
  // stays fixed because the map holds it through a unique_ptr.
  struct Monitor {
    Mixer* owner = nullptr;
    pa_stream* stream = nullptr;
    uint32_t sink = PA_INVALID_INDEX;
    // Interleaved samples in the client's rate and channel count; those from head to the end are
    // still to be mixed.
    std::vector<float> fifo;
    size_t head = 0;  // first unread float
    SteadyClock::time_point last{};
    // Until its first data arrives a stream does not hold up the others.
    bool delivered = false;
    // An ended monitor stays in the map until its remaining audio has been mixed.
    bool ended = false;
  };

  // With 2 channels, 1920 unread floats are 960 frames.
  size_t Frames(const Monitor& m) const { return (m.fifo.size() - m.head) / out_.channels; }

  void Track(pa_operation* op) {
    if (!op) return;
    // Finished operations are released whenever a new one is added, so the list does not grow with
    // each server event. Those still running keep their reference so that Shutdown can cancel
    // them.
    std::erase_if(ops_, [](pa_operation* o) {
      if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(o);
      return true;
    });
    ops_.push_back(op);
  }

  void SetDefaultSink(const std::string& name, const std::vector<DeviceInfo>& sinks) {
    // A name that matches no sink leaves this value, and Consider then opens no monitor.
    uint32_t index = PA_INVALID_INDEX;
    for (const auto& s : sinks) {
      if (s.name == name) index = s.index;
    }
    defaultSink_ = index;
    for (auto& [i, m] : monitors_) {
      if (m->sink != defaultSink_) End(*m);
    }
  }

  // A sink-input appeared or changed: monitor it when it plays on the
  // default sink and its process is kept.
  void Consider(const StreamInfo& info) {
    auto it = monitors_.find(info.index);
    if (info.device != defaultSink_ || defaultSink_ == PA_INVALID_INDEX) {
      // A stream that moved to another sink is ended, not erased, so what it already delivered
      // still gets mixed.
      if (it != monitors_.end()) End(*it->second);
      return;
    }
    // Each change to a sink-input leads here again. One that is being recorded, or was already
    // turned down, needs no second look at the process tree.
    if ((it != monitors_.end() && !it->second->ended) || dropped_.count(info.index)) return;
    // A stream that gives no process ID counts as outside the tree: it is kept in exclude mode and
    // left out in include mode.
    bool inTree = info.pid != 0 && InProcessTree(info.pid, target_);
    bool keep = mode_ == PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE ? !inTree : inTree;
    if (!keep) {
      // The verdict lasts until the sink-input is removed, when OnEvent erases it so that it
      // cannot apply to a later stream with the same index.
      dropped_.insert(info.index);
      return;
    }
    if (it != monitors_.end()) return;  // an ended monitor is removed by the timer first
    auto m = std::make_unique<Monitor>();
    m->owner = this;
    m->sink = info.device;
    // Recording as float in the client's rate and channels leaves conversion to the server and
    // lets Mix add the fifos sample by sample.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, out_.rate, out_.channels};
    pa_channel_map map;
    // The extending form fills in auxiliary positions for channel counts that have no default
    // layout, where the plain one would fail.
    pa_channel_map_init_extend(&map, out_.channels, PA_CHANNEL_MAP_DEFAULT);
    m->stream = pa_stream_new(conn_->context(), "Quorlex process loopback", &spec, &map);
    if (!m->stream) return;
    // Has to be set before connecting; it narrows the recording from the sink's whole mix to this
    // one sink-input.
    pa_stream_set_monitor_stream(m->stream, info.index);
    pa_stream_set_read_callback(m->stream, OnRead, m.get());
    pa_stream_set_state_callback(m->stream, OnState, m.get());
    pa_buffer_attr attr;
    // All bits set is PulseAudio's way to ask for the default in a field. Only the fragment size
    // is chosen, one period: 480 frames * 8 bytes = 3840 for stereo at 48000 Hz.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = PeriodFrames(out_.rate) * static_cast<uint32_t>(pa_frame_size(&spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m->stream, nullptr, &attr, flags) < 0) {
      // The monitor is not in the map yet and has no destructor that frees the stream, so it must
      // be closed here.
      Close(*m);
      return;
    }
    monitors_.emplace(info.index, std::move(m));
  }

  // Stops the recording but keeps the stream object and the fifo; RemoveEnded closes them once the
  // fifo is drained. A second call does nothing.
  void End(Monitor& m) {
    if (m.ended) return;
    m.ended = true;
    pa_stream_disconnect(m.stream);
  }

  void Close(Monitor& m) {
    if (!m.stream) return;
    // Callbacks are removed before disconnecting, because the disconnect changes the stream's
    // state and could call back into a monitor about to be freed.
    pa_stream_set_read_callback(m.stream, nullptr, nullptr);
    pa_stream_set_state_callback(m.stream, nullptr, nullptr);
    pa_stream_disconnect(m.stream);
    pa_stream_unref(m.stream);
    m.stream = nullptr;
  }

  // Mixes what every delivering stream has; see the file comment.
  void Mix() {
    auto now = SteadyClock::now();
    // The frames to mix are the least that any stream being waited for has. With 480 in one and
    // 200 in another, 200 are mixed and 280 stay behind.
    size_t n = SIZE_MAX;
    bool anyLive = false;
    for (auto& [i, m] : monitors_) {
      size_t avail = Frames(*m);
      // A stream with no data still holds the mix, by making n 0, if it delivered within the last
      // 50 ms. After that it is passed over: the other stream's 480 frames then go out without it.
      bool waitedFor = avail > 0 || (m->delivered && !m->ended && now - m->last <= kQuietAfter);
      if (!waitedFor) continue;
      anyLive = true;
      n = std::min(n, avail);
    }
    if (!anyLive || n == 0) return;
    const size_t ch = out_.channels;
    mix_.assign(n * ch, 0.0f);
    for (auto& [i, m] : monitors_) {
      // A stream that is not waited for has no frames, so take is 0 and it adds silence.
      size_t take = std::min(n, Frames(*m)) * ch;
      const float* src = m->fifo.data() + m->head;
      for (size_t k = 0; k < take; ++k) mix_[k] += src[k];
      m->head += take;
      // A drained fifo is reset at once, so no old samples need to be moved later.
      if (m->head == m->fifo.size()) {
        m->fifo.clear();
        m->head = 0;
      }
    }
    // Tested after the fifos were drained: while stopped, audio is consumed and thrown away, so
    // Start does not begin with a backlog.
    if (!running_) return;
    size_t bytesPerSample = pa_sample_size(&out_);
    bytes_.resize(mix_.size() * bytesPerSample);
    for (size_t k = 0; k < mix_.size(); ++k) WriteSample(mix_[k], out_.format, bytes_.data() + k * bytesPerSample);
    packets_->Push(bytes_.data(), bytes_.size());
  }

  // Called from the timer and not from Mix, since Mix also runs inside a stream's read callback,
  // where that stream must not be freed.
  void RemoveEnded() {
    for (auto it = monitors_.begin(); it != monitors_.end();) {
      if (it->second->ended && Frames(*it->second) == 0) {
        Close(*it->second);
        it = monitors_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void OnRead(pa_stream* s, size_t, void* ud) {
    auto* m = static_cast<Monitor*>(ud);
    Mixer* self = m->owner;
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      // A size of 0 means nothing is left and nothing to drop. Null data with a size is a gap in
      // the recording; it is filled with zeros to keep time and must be dropped like real data.
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
      size_t floats = n / sizeof(float);
      size_t at = m->fifo.size();
      m->fifo.resize(at + floats);
      if (data) {
        std::memcpy(m->fifo.data() + at, data, floats * sizeof(float));
      } else {
        std::fill(m->fifo.begin() + static_cast<std::ptrdiff_t>(at), m->fifo.end(), 0.0f);
      }
      pa_stream_drop(s);
    }
    // One second of floats: 48000 * 1000 / 1000 * 2 = 96000 for stereo at 48000 Hz. Anything
    // beyond is skipped by moving head forward.
    size_t max = static_cast<size_t>(self->out_.rate) * kMaxBacklogMs / 1000 * self->out_.channels;
    if (m->fifo.size() - m->head > max) m->head = m->fifo.size() - max;
    // Read samples are cut away only once they fill more than half of the fifo, so the remainder
    // is not moved on each callback.
    if (m->head > 0 && m->head * 2 > m->fifo.size()) {
      m->fifo.erase(m->fifo.begin(), m->fifo.begin() + static_cast<std::ptrdiff_t>(m->head));
      m->head = 0;
    }
    m->delivered = true;
    m->last = SteadyClock::now();
    self->Mix();
  }

  static void OnState(pa_stream* s, void* ud) {
    pa_stream_state_t st = pa_stream_get_state(s);
    // Covers streams that the server ends. Only the mark is set here; freeing the stream inside
    // its own callback is left to the timer.
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) static_cast<Monitor*>(ud)->ended = true;
  }

  static void OnTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* ud) {
    auto* self = static_cast<Mixer*>(ud);
    // A time event fires once, so it is set again on each run.
    pa_context_rttime_restart(self->conn_->context(), e, pa_rtclock_now() + kMixInterval);
    self->Mix();
    // Follows Mix, so a monitor whose last samples were just taken can go in the same tick.
    self->RemoveEnded();
  }

  // An event carries just an index, so the details are requested with another callback. Waiting
  // for the answer is not possible here: this runs on the mainloop thread, which has to deliver
  // it.
  static void OnEvent(pa_context* ctx, pa_subscription_event_type_t t, uint32_t index, void* ud) {
    auto* self = static_cast<Mixer*>(ud);
    auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->dropped_.erase(index);
        if (auto it = self->monitors_.find(index); it != self->monitors_.end()) self->End(*it->second);
      } else {
        // PipeWire first reports a new stream without its sink: re-read on change.
        self->Track(pa_context_get_sink_input_info(ctx, index, OnSinkInput, self));
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      self->Track(pa_context_get_server_info(ctx, OnServerInfo, self));
    }
  }

  static void OnSinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
    // The closing call of a request has no entry, and neither does the error for a sink-input that
    // vanished in the meantime.
    if (eol || !i) return;
    static_cast<Mixer*>(ud)->Consider(StreamInfoOf(i->index, i->sink, i->proplist, i->corked != 0));
  }

  static void OnServerInfo(pa_context* ctx, const pa_server_info* i, void* ud) {
    auto* self = static_cast<Mixer*>(ud);
    std::string name = i && i->default_sink_name ? i->default_sink_name : "";
    // Server events are also sent for changes that leave the default sink alone; an unchanged name
    // ends the chain here.
    if (name == self->defaultSinkName_) return;
    self->defaultSinkName_ = name;
    self->Track(pa_context_get_sink_info_by_name(ctx, name.c_str(), OnDefaultSink, self));
  }

  // Last step of a default sink change: the new index is stored, monitors on other sinks are
  // ended, and the sink-inputs are listed again, because streams already playing on the new
  // default need not raise an event.
  static void OnDefaultSink(pa_context* ctx, const pa_sink_info* i, int eol, void* ud) {
    if (eol || !i) return;
    auto* self = static_cast<Mixer*>(ud);
    self->defaultSink_ = i->index;
    for (auto& [k, m] : self->monitors_) {
      if (m->sink != self->defaultSink_) self->End(*m);
    }
    self->Track(pa_context_get_sink_input_info_list(ctx, OnSinkInputList, self));
  }

  static void OnSinkInputList(pa_context* ctx, const pa_sink_input_info* i, int eol, void* ud) {
    OnSinkInput(ctx, i, eol, ud);
  }

  std::shared_ptr<Connection> conn_;
  pa_sample_spec out_;
  uint32_t target_;
  uint32_t mode_;
  std::shared_ptr<PacketQueue> packets_;
  // Off until Start; Mix reads it to decide whether its result is pushed or discarded.
  bool running_ = false;
  uint32_t defaultSink_ = PA_INVALID_INDEX;
  std::string defaultSinkName_;
  std::map<uint32_t, std::unique_ptr<Monitor>> monitors_;
  std::set<uint32_t> dropped_;  // sink-inputs of processes left out
  std::vector<pa_operation*> ops_;
  pa_time_event* timer_ = nullptr;
  // Scratch buffers for Mix, kept between calls so that their memory is reused.
  std::vector<float> mix_;
  std::vector<uint8_t> bytes_;
};

// A set mixer_ marks the client as initialized. It is assigned only after Begin succeeds, so a
// failed Initialize can be called again.
class ProcessLoopbackClient : public AudioClient {
 public:
  ProcessLoopbackClient(std::shared_ptr<Connection> conn, uint32_t target, uint32_t mode)
      : conn_(std::move(conn)), target_(target), mode_(mode) {}

  ~ProcessLoopbackClient() override {
    if (!mixer_) return;
    // Callbacks may be using the mixer on the mainloop thread, so the lock is needed to take it
    // down. A capture client can keep the mixer and queue alive beyond this, but no new audio
    // arrives.
    Connection::Lock lock(*conn_);
    mixer_->Shutdown();
  }

  HRESULT Initialize(uint32_t shareMode, uint32_t flags, ReferenceTime duration, ReferenceTime,
                     const WaveFormatExtensible& format, const Guid*) override {
    if (mixer_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (shareMode != AUDCLNT_SHAREMODE_SHARED || (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) == 0) return E_INVALIDARG;
    auto spec = SpecOf(format);
    if (!spec) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    bufferFrames_ = BufferFrames(duration, spec->rate);
    // The queue can hold more than bufferFrames_, which is the figure GetBufferSize reports.
    packets_ = std::make_shared<PacketQueue>(static_cast<uint32_t>(pa_frame_size(&*spec)), PeriodFrames(spec->rate),
                                             CaptureQueueFrames(bufferFrames_, spec->rate));
    auto mixer = std::make_shared<Mixer>(conn_, *spec, target_, mode_, packets_);
    // Held through Begin, so no event or timer callback sees the mixer half set up.
    Connection::Lock lock(*conn_);
    if (!conn_->Ready()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    if (HRESULT hr = mixer->Begin(); Failed(hr)) {
      // Begin may already have registered callbacks that point at this mixer, which is freed on
      // return.
      mixer->Shutdown();
      return hr;
    }
    mixer_ = std::move(mixer);
    eventCallback_ = (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    return S_OK;
  }

  // Like Windows' own process loopback, which has no mix format to report.
  HRESULT GetMixFormat(std::unique_ptr<WaveFormatExtensible>* format) override {
    if (format) format->reset();
    return E_NOTIMPL;
  }

  HRESULT GetBufferSize(uint32_t* frames) override {
    if (!frames) return E_POINTER;
    if (!mixer_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = bufferFrames_;
    return S_OK;
  }

  // Reports the size of the next packet, not the total waiting: with three packets of 480 queued
  // the answer is 480.
  HRESULT GetCurrentPadding(uint32_t* frames) override {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (!mixer_) return AUDCLNT_E_NOT_INITIALIZED;
    return packets_->GetNextPacketSize(frames);
  }

  HRESULT SetEventHandle(std::shared_ptr<Event> event) override {
    if (!mixer_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!eventCallback_) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    packets_->SetEvent(std::move(event));
    return S_OK;
  }

  HRESULT GetService(std::shared_ptr<CaptureClient>* capture) override {
    if (!capture) return E_POINTER;
    capture->reset();
    if (!mixer_) return AUDCLNT_E_NOT_INITIALIZED;
    *capture = std::make_shared<QueueCaptureClient>(packets_, mixer_);
    return S_OK;
  }

  HRESULT GetService(std::shared_ptr<RenderClient>* render) override {
    if (render) render->reset();
    return mixer_ ? AUDCLNT_E_WRONG_ENDPOINT_TYPE : AUDCLNT_E_NOT_INITIALIZED;
  }

  HRESULT Start() override {
    if (!mixer_) return AUDCLNT_E_NOT_INITIALIZED;
    if (started_) return AUDCLNT_E_NOT_STOPPED;
    Connection::Lock lock(*conn_);
    if (!conn_->Ready()) return AUDCLNT_E_DEVICE_INVALIDATED;
    mixer_->SetRunning(true);
    started_ = true;
    return S_OK;
  }

  // Packets queued before the stop stay readable. Stopping a client that is not started gives
  // S_FALSE, which is not an error.
  HRESULT Stop() override {
    if (!mixer_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!started_) return S_FALSE;
    Connection::Lock lock(*conn_);
    mixer_->SetRunning(false);
    started_ = false;
    return S_OK;
  }

 private:
  std::shared_ptr<Connection> conn_;
  uint32_t target_;
  uint32_t mode_;
  std::shared_ptr<PacketQueue> packets_;
  std::shared_ptr<Mixer> mixer_;
  uint32_t bufferFrames_ = 0;
  bool eventCallback_ = false;
  bool started_ = false;
};

}  // namespace

HRESULT NewProcessLoopbackClient(const PulseOptions& options, uint32_t targetProcessID, uint32_t mode,
                                 std::shared_ptr<AudioClient>* out) {
  if (!out) return E_POINTER;
  out->reset();
  // An unknown mode is refused before connecting; the target process is not looked up here but
  // when a stream is considered.
  if (mode != PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE &&
      mode != PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE) {
    return E_INVALIDARG;
  }
  std::shared_ptr<Connection> conn;
  if (HRESULT hr = Connection::Open(options, &conn); Failed(hr)) return hr;
  *out = std::make_shared<ProcessLoopbackClient>(std::move(conn), targetProcessID, mode);
  return S_OK;
}

}  // namespace quorlex::platform::wasapi::pulse
