// What the recording controller shares with the user interface and the
// parts it drives: states, events, and the translator, capture and speaker
// seams.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/session/session.h"
#include "internal/stt/engine.h"
#include "internal/translate/types.h"

namespace quorlex::pipeline {

using State = std::string;
inline constexpr std::string_view StateStopped = "stopped";
inline constexpr std::string_view StateStarting = "starting";
inline constexpr std::string_view StateListening = "listening";
inline constexpr std::string_view StatePaused = "paused";
inline constexpr std::string_view StateError = "error";

enum EventKind : int {
  EventPartial = 0,        // Partial: the live line, text not yet part of a sentence
  EventRecordAdded = 1,    // Record: a new sentence, status "translating"
  EventRecordUpdated = 2,  // Record: preview, provisional, committed or retried result
  EventLevel = 3,          // Level: input level of the capture
  EventState = 4,          // State, Detail: the new state; Detail is the error text for "error"
  EventError = 5,          // Err: an error to show
  EventDetail = 6,         // Detail: a status text of the recognition engine
};

struct Event {
  EventKind Kind = EventPartial;
  std::string Partial;
  session::Record Record;
  double Level = 0;
  pipeline::State State;
  std::string Detail;
  std::optional<base::Error> Err;
};

using EventFunc = std::function<void(const Event&)>;

// Called with the whole translation received so far each time it grows.
using StreamFunc = std::function<void(const std::string& soFar)>;

class Translator {
 public:
  virtual ~Translator() = default;
  virtual base::Result<std::string> Translate(const base::Context& ctx, const std::string& text,
                                              const std::vector<translate::Turn>& context, StreamFunc stream) = 0;
};

// Optional capabilities of a translator, each found on its own at run time.
class Warmer {
 public:
  virtual ~Warmer() = default;
  virtual void Warm(const base::Context& ctx) = 0;
};
class ConcurrencyLimit {
 public:
  virtual ~ConcurrencyLimit() = default;
  // How many translations may run at once; 0 or less means "no opinion".
  virtual int Concurrency() = 0;
};
class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close() = 0;
};

class Capture {
 public:
  virtual ~Capture() = default;
  // Sends 16 kHz mono s16le chunks into `chunks` (never closing it) and the
  // level of each through `level`, until ctx ends (its error) or capture fails.
  virtual base::Result<void> Start(const base::Context& ctx, const config::Source& source, stt::ChunkChan& chunks,
                                   std::function<void(double)> level) = 0;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Finishes or drops what is queued; returns when done.
  virtual void Drain() = 0;
  // Queues the text of a record for speech, spoken in the order given.
  virtual void Enqueue(int64_t id, const std::string& text) = 0;
};

}  // namespace quorlex::pipeline
