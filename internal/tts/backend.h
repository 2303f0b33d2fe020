// What the dubbing queue drives (the speech sidecar client implements it) and
// the events that come back from the sidecar.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace quorlex::tts {

// One event line of the sidecar; missing keys read as zero.
struct Event {
  std::string Kind;  // "ev": "started", "progress", "done", "error", ...
  int64_t ID = 0;
  int64_t Ms = 0;
  int64_t Chars = 0;
  int64_t Total = 0;
  std::string Msg;
  int64_t Speakers = 0;

  bool operator==(const Event&) const = default;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual base::Result<void> Flush() = 0;
  virtual base::Result<void> Mute(bool on) = 0;
  // id is the queue's running number of the part; the events of the
  // utterance come back under it.
  virtual base::Result<void> Speak(int64_t id, const std::string& text, double rate) = 0;
  virtual base::Result<void> Volume(double v) = 0;
};

}  // namespace quorlex::tts
