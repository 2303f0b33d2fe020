// The child server of a local engine (whisper-server or llama-server) and
// where its program is found.
//
// Ownership: a localServer belongs to one engine; it runs at most one child
// at a time, from start until stop (which kills it and waits for it).
// Threading: start and stop come from the engine's run; done, exitError and
// tail may be read from any thread. A task of its own waits for the child.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/platform/process/process.h"
#include "internal/stt/tail_buffer.h"

namespace quorlex::stt {

// The bundled whisper-server / llama-server of this installation, or empty.
std::string BundledServer();
std::string BundledLlamaServer();

// The llama-server to run: the configured path (trimmed) alone when set,
// else the bundled one, else one on the search path. The application calls
// it before it builds a Cohere engine so a missing program shows at once.
base::Result<std::string> ResolveLlamaServer(std::string_view configured);

// Where the programs are looked for; tests point it at folders of their own.
struct serverLookup {
  std::string programDir;                 // empty: Quorlex's own program folder
  std::optional<std::string> searchPath;  // empty: $PATH
};

base::Result<std::string> resolveWhisperServer(const std::string& configured, const serverLookup& where);
base::Result<std::string> resolveLlamaServer(std::string_view configured, const serverLookup& where);

// Timing of a local engine; tests shorten it.
struct localTimings {
  base::Duration startLimit = std::chrono::seconds(60);
  base::Duration healthPoll = std::chrono::milliseconds(150);
  base::Duration healthTimeout = std::chrono::milliseconds(500);
  base::Duration drainLimit = std::chrono::seconds(10);
  base::Duration requestLimit = std::chrono::seconds(60);
};

struct serverStart {
  std::string program;            // absolute path
  std::vector<std::string> args;  // the port is appended
  std::string name;               // in error texts: "whisper-server", "llama-server"
  std::string logName;            // in log lines: "whisper-server", "cohere llama-server"
  localTimings timing;
  base::LogFunc log;
};

class localServer {
 public:
  localServer() = default;
  ~localServer() { stop(); }
  localServer(const localServer&) = delete;
  localServer& operator=(const localServer&) = delete;

  // Starts the child on a free loopback port and waits until /health says
  // 200; returns its base address ("http://127.0.0.1:PORT").
  base::Result<std::string> start(const base::Context& ctx, const serverStart& s);
  // Kills the child, if any, and waits until it has ended. Idempotent.
  void stop();

  // Done once the current child has ended (never done when there is none).
  base::Context done() const;
  std::optional<base::Error> exitError() const;
  std::string tail() const { return stderr_->String(); }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<platform::process::Process> cmd_;
  base::Context cmdDone_;
  base::CancelFunc raiseDone_;
  std::optional<base::Error> cmdErr_;
  std::thread waiter_;
  std::shared_ptr<tailBuffer> stderr_ = std::make_shared<tailBuffer>(8192);
};

}  // namespace quorlex::stt
