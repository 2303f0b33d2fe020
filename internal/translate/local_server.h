// The local translation server: llama-server with a GGUF model, started on
// first use on a free loopback port, shared by every caller, started again
// on the next use after it died, and ended by Close.
//
// Ownership: made by NewLocalServer and held by shared_ptr; at most one
// child process at a time, killed and reaped by Close (and the destructor).
// Threading: every operation may be called from any thread at once. Only one
// caller starts the process; callers that arrive meanwhile wait for that
// start and share its outcome, so nobody is handed a server still loading
// its model. The lock is never held while a process is started, polled,
// killed or waited for.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/platform/http/http.h"
#include "internal/translate/client.h"
#include "internal/translate/types.h"

namespace quorlex::platform::process {
class Process;
}

namespace quorlex::translate {

struct LocalConfig {
  std::string ServerPath;  // empty: search (ResolveLocalServer)
  std::string ModelPath;   // the GGUF model file
  int Threads = 0;         // "-t"; 0 or less: defaultLocalThreads
  base::LogFunc Log;       // the server's log lines; may be empty

  // How long a start may take, how often /health is asked and how long one
  // health request may take.
  base::Duration StartTimeout = std::chrono::seconds(120);
  base::Duration HealthInterval = std::chrono::milliseconds(150);
  base::Duration HealthRequestTimeout = std::chrono::milliseconds(500);
};

// Logical processors clamped to 2..6.
int defaultLocalThreads();

// The llama-server to run: the configured path alone when set, else the
// bundled one, else one on the search path; it must be an existing file.
base::Result<std::string> ResolveLocalServer(std::string_view configured);
// The bundled llama-server beside Quorlex, or empty.
std::string BundledServer();

class LocalServer {
 public:
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // The configuration, with the thread count defaulted.
  LocalConfig Config() const { return cfg_; }
  // One sentence at a time goes through this server.
  int Concurrency() const { return 1; }

  // Starts the server early; the outcome shows at the first request.
  void Warm(const base::Context& ctx);
  base::Result<std::string> TranslateStream(const base::Context& ctx, std::string_view text,
                                            std::string_view targetLanguage, std::string_view background,
                                            std::span<const Turn> turns, const StreamFunc& onText);
  base::Result<std::string> Chat(const base::Context& ctx, std::string_view answerLanguage,
                                 std::string_view transcript, std::string_view background,
                                 std::span<const Message> history, std::string_view question);
  base::Result<void> Check(const base::Context& ctx, std::string_view targetLanguage);

  // Kills the server (also one still starting); nothing starts afterwards.
  // Closing twice is harmless.
  void Close();

 private:
  friend std::shared_ptr<LocalServer> NewLocalServer(LocalConfig cfg);
  struct running;
  struct startAttempt;
  class tail;

  explicit LocalServer(LocalConfig cfg);
  Profile profile(const std::string& baseURL, std::string_view background) const;
  base::Result<std::string> ensureServer(const base::Context& ctx);
  base::Result<std::string> startServer(const base::Context& ctx);
  void stopServer();

  LocalConfig cfg_;
  Client client_;
  platform::http::Client health_;

  std::mutex mu_;
  std::shared_ptr<startAttempt> starting_;
  std::shared_ptr<running> cmd_;
  std::string baseURL_;
  std::shared_ptr<tail> stderr_;
  bool closed_ = false;
};

std::shared_ptr<LocalServer> NewLocalServer(LocalConfig cfg);

}  // namespace quorlex::translate
