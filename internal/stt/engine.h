// The recognition contract: what every engine offers the recording controller.
//
// Audio in: PCM chunks of 16-bit signed little-endian mono samples at the
// engine's sample rate (16 000 Hz in practice), of any length (3200 bytes,
// 100 ms, from the built-in capture; shorter from an external capture program
// or a mixed source).
//
// Threading: the controller runs Start on a task of its own. The engine may
// start tasks of its own and call the event callback from them, one event at
// a time and never after Start has returned.
//
// Ownership: the caller owns the chunk queue and keeps it alive until Start
// returns. Start only receives from it and never closes it; it keeps no
// reference to it (nor to the callback) after returning, so every task it
// starts is joined before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/chan.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace quorlex::stt {

using Chunk = std::vector<uint8_t>;
using ChunkChan = base::Chan<Chunk>;

enum Kind : int {
  // Live hypothesis of the utterance in progress; replaces the previous
  // partial text. Empty text clears the live line.
  KindPartial = 0,
  // Final text of a finished stretch of speech.
  KindFinal = 1,
  // A recognition failure that does not end the engine.
  KindError = 2,
  // A status text for the user (loading, ready, recognising, connected...).
  KindStatus = 3,
};

struct Event {
  stt::Kind Kind = KindPartial;
  // Partial, final or status text; empty for errors.
  std::string Text;
  // When the engine made the event.
  base::WallTime At{};
  // For a final of a local engine: when its segment was cut and queued for
  // recognition. WallTime{} (the zero time) otherwise.
  base::WallTime Heard{};
  // The failure, for KindError only.
  std::optional<base::Error> Err;
};

using EventFunc = std::function<void(const Event&)>;

class Engine {
 public:
  virtual ~Engine() = default;

  // Blocks. Returns success when `chunks` is closed and everything received
  // has been recognised, the context's error when `ctx` is cancelled, and
  // another error when the engine cannot start or its recogniser fails for
  // good. Recoverable failures are KindError or KindStatus events instead.
  virtual base::Result<void> Start(const base::Context& ctx, ChunkChan& chunks, EventFunc onEvent) = 0;
};

}  // namespace quorlex::stt
