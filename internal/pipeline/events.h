// Package-private: building the controller's events, and starting its tasks.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/pipeline/types.h"

namespace quorlex::pipeline::detail {

// Tasks hold the controller alive themselves, so they are not joined.
template <typename F>
void spawn(F&& fn) {
  std::thread(std::forward<F>(fn)).detach();
}

inline Event stateEvent(std::string_view state, std::string detail = {}) {
  Event e;
  e.Kind = EventState;
  e.State = std::string(state);
  e.Detail = std::move(detail);
  return e;
}

inline Event levelEvent(double v) {
  Event e;
  e.Kind = EventLevel;
  e.Level = v;
  return e;
}

inline Event errorEvent(base::Error err) {
  Event e;
  e.Kind = EventError;
  e.Err = std::move(err);
  return e;
}

inline Event partialEvent(std::string text) {
  Event e;
  e.Kind = EventPartial;
  e.Partial = std::move(text);
  return e;
}

inline Event recordEvent(EventKind kind, session::Record r) {
  Event e;
  e.Kind = kind;
  e.Record = std::move(r);
  return e;
}

}  // namespace quorlex::pipeline::detail
