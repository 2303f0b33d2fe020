// The client of the speech sidecar QuorlexSpeak: Start finds the program,
// launches it with the voice model's folder, waits for its ready event and
// returns a running Sidecar through which speak, flush, mute and volume
// commands are sent (it is the dubbing queue's Backend). The sidecar's last
// "FAILED:" line becomes the user's message when it ends early.
//
// Ownership: Start returns the only Sidecar of its process; destroying it
// closes it (quit, then a kill after CloseGrace). Nothing restarts a
// sidecar: the owner watches Done and decides.
// Threading: every method may be called from any thread. Two reader threads
// per process: standard output (events, handed to the event callback one at
// a time, in order, on that thread) and standard error (log lines). The
// callback must not block for long; it may send commands.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/tts/backend.h"
#include "internal/tts/voices.h"

namespace quorlex::tts {

using EventFunc = std::function<void(const Event& ev)>;

struct StartOptions {
  base::Duration ReadyTimeout = std::chrono::seconds(30);
  base::Duration CloseGrace = std::chrono::seconds(2);
};

class Sidecar : public Backend {
 public:
  ~Sidecar() override;
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // The speaker number sent with every later Speak; 0 until set.
  void SetSpeaker(int speaker);
  // The voice count of the ready event.
  int Speakers();
  pid_t PID() const;
  // Done once the process has ended and Err is final.
  base::Context Done() const;
  // The outcome: none while the process runs and after a clean exit.
  std::optional<base::Error> Err();

  base::Result<void> Speak(int64_t id, const std::string& text, double rate) override;
  base::Result<void> Flush() override;
  base::Result<void> Mute(bool on) override;
  base::Result<void> Volume(double v) override;
  // Tells the sidecar to quit, closes its input and kills it when it has not
  // ended within CloseGrace. Returns once it has ended; safe to repeat. Called
  // from inside a callback (a reader thread), it returns at once and the end
  // follows when the callback has returned.
  void Close();

  struct Core;

 private:
  friend base::Result<std::shared_ptr<Sidecar>> Start(const base::Context&, EventFunc, base::LogFunc, const Model&,
                                                       StartOptions);
  explicit Sidecar(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  std::shared_ptr<Core> core_;
  std::thread stdoutReader_;
  std::thread stderrReader_;
};

// Launches the sidecar for an installed model and waits for its ready event
// (at most ReadyTimeout, and no longer than ctx).
base::Result<std::shared_ptr<Sidecar>> Start(const base::Context& ctx, EventFunc onEvent, base::LogFunc log,
                                             const Model& model, StartOptions options = {});

}  // namespace quorlex::tts
