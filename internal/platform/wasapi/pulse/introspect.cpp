/*
 * Wraps PulseAudio's asynchronous introspection requests in functions that return a value. A query
 * starts an operation with the address of a local object as user data, waits in Connection::Await,
 * and lets the callback fill that object. The server's records last only as long as the callback,
 * so names and properties are copied into strings there. Lists go through RunList; QueryDefaults
 * has its own callback because server info is one record without an end marker.
 */
#include "internal/platform/wasapi/pulse/introspect.h"

#include <charconv>
#include <cstring>

namespace quorlex::platform::wasapi::pulse {

namespace {

// State shared by RunList and its callback. It lives on RunList's stack, so the callback must not
// run after the wait is over.
template <typename T, typename PaInfo>
struct ListQuery {
  const Connection* conn;
  T (*convert)(const PaInfo&);
  std::vector<T> items;
  bool done = false;
  bool failed = false;
};

template <typename PaInfo>
using ListCallback = void (*)(pa_context*, const PaInfo*, int, void*);

// Runs one of the server's list requests and converts every entry.
template <typename T, typename PaInfo>
std::optional<std::vector<T>> RunList(const Connection& c,
                                      pa_operation* (*start)(pa_context*, ListCallback<PaInfo>, void*),
                                      T (*convert)(const PaInfo&)) {
  ListQuery<T, PaInfo> q{&c, convert};
  // Called once per entry with eol 0, then a last time with eol positive at the end or negative on
  // error. That last call has no entry, so eol is tested before i is dereferenced.
  ListCallback<PaInfo> cb = [](pa_context*, const PaInfo* i, int eol, void* ud) {
    auto* q = static_cast<ListQuery<T, PaInfo>*>(ud);
    if (eol) {
      q->failed = eol < 0;
      q->done = true;
      q->conn->Signal();
      return;
    }
    q->items.push_back(q->convert(*i));
  };
  pa_operation* op = start(c.context(), cb, &q);
  // done tells a completed list from an operation that ended without its closing call, so a
  // partial list is never returned.
  if (!c.Await(op) || !q.done || q.failed) return std::nullopt;
  // items is a member, which a return statement does not move by itself; without std::move the
  // vector would be copied.
  return std::move(q.items);
}

// A missing list, a missing key and a value that is not text all give an empty string, since a
// std::string cannot be built from null.
std::string Prop(const pa_proplist* props, const char* key) {
  const char* v = props ? pa_proplist_gets(props, key) : nullptr;
  return v ? v : "";
}

}  // namespace

// Used by the list queries here and by the loopback mixer's callbacks, so both read a stream's
// process and role the same way.
StreamInfo StreamInfoOf(uint32_t index, uint32_t device, const pa_proplist* props, bool corked) {
  StreamInfo s;
  s.index = index;
  s.device = device;
  s.corked = corked;
  s.role = Prop(props, PA_PROP_MEDIA_ROLE);
  std::string pid = Prop(props, PA_PROP_APPLICATION_PROCESS_ID);
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), v);
  // The whole text has to be a number: "1234" sets the pid, while "12ab", an empty string or an
  // overflowing value leaves it 0.
  if (ec == std::errc() && end == pid.data() + pid.size()) s.pid = v;
  return s;
}

std::optional<ServerDefaults> QueryDefaults(const Connection& c) {
  struct Q {
    const Connection* conn;
    std::optional<ServerDefaults> out;
  } q{&c, std::nullopt};
  pa_operation* op = pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* i, void* ud) {
        auto* q = static_cast<Q*>(ud);
        // A null record reports failure; out then stays empty, which callers can tell from a
        // server that names no default.
        if (i) {
          q->out = ServerDefaults{i->default_sink_name ? i->default_sink_name : "",
                                  i->default_source_name ? i->default_source_name : ""};
        }
        q->conn->Signal();
      },
      &q);
  if (!c.Await(op)) return std::nullopt;
  return q.out;
}

std::optional<std::vector<DeviceInfo>> QuerySinks(const Connection& c) {
  return RunList<DeviceInfo, pa_sink_info>(c, pa_context_get_sink_info_list, [](const pa_sink_info& i) {
    return DeviceInfo{i.index, i.name ? i.name : "", i.sample_spec,
                      i.monitor_source_name ? i.monitor_source_name : "", PA_INVALID_INDEX};
  });
}

std::optional<std::vector<DeviceInfo>> QuerySources(const Connection& c) {
  return RunList<DeviceInfo, pa_source_info>(c, pa_context_get_source_info_list, [](const pa_source_info& i) {
    return DeviceInfo{i.index, i.name ? i.name : "", i.sample_spec, "", i.monitor_of_sink};
  });
}

std::optional<std::vector<StreamInfo>> QuerySinkInputs(const Connection& c) {
  return RunList<StreamInfo, pa_sink_input_info>(c, pa_context_get_sink_input_info_list,
                                                 [](const pa_sink_input_info& i) {
                                                   return StreamInfoOf(i.index, i.sink, i.proplist, i.corked != 0);
                                                 });
}

std::optional<std::vector<StreamInfo>> QuerySourceOutputs(const Connection& c) {
  return RunList<StreamInfo, pa_source_output_info>(c, pa_context_get_source_output_info_list,
                                                    [](const pa_source_output_info& i) {
                                                      return StreamInfoOf(i.index, i.source, i.proplist, i.corked != 0);
                                                    });
}

std::optional<std::vector<DeviceInfo>> QueryEndpoints(const Connection& c, bool render) {
  if (render) return QuerySinks(c);
  auto sources = QuerySources(c);
  // A failed query is passed on as nothing, whereas a server whose sources are all monitors gives
  // an empty list.
  if (!sources) return std::nullopt;
  std::vector<DeviceInfo> inputs;
  for (auto& s : *sources) {
    if (s.monitorOfSink == PA_INVALID_INDEX) inputs.push_back(std::move(s));
  }
  return inputs;
}

}  // namespace quorlex::platform::wasapi::pulse
