// The local whisper engine: runs a whisper-server (whisper.cpp) as a child
// process on a loopback port and sends it one WAV file per utterance.
//
// Ownership: the engine owns its server process, which lives from the start
// of a Start call to its end; each Start starts a new server on a new port.
// Threading: one Start at a time. It runs a worker task (the only one that
// emits events after the first two statuses) and a task that waits for the
// server; both end before Start returns.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/log.h"
#include "internal/platform/http/http.h"
#include "internal/stt/engine.h"
#include "internal/stt/local_server.h"

namespace quorlex::stt {

struct WhisperConfig {
  std::string ServerPath;   // from the settings; empty: the bundled one, else the search path
  std::string ModelPath;
  int Threads = 0;          // 0: 6
  std::string Language;     // "en", "zh", "auto"...; empty: "en"
  std::string ContextText;  // for the prompt
  int SampleRate = 0;       // always 16000
  base::LogFunc Log;
  // Tests shorten the timing and move the program lookup.
  localTimings timing;
  serverLookup lookup;
};

class Whisper : public Engine {
 public:
  explicit Whisper(WhisperConfig cfg) : cfg_(std::move(cfg)) {}
  base::Result<void> Start(const base::Context& ctx, ChunkChan& chunks, EventFunc onEvent) override;
  const WhisperConfig& config() const { return cfg_; }

 private:
  base::Result<std::string> ensureServer(const base::Context& ctx);
  base::Result<std::string> infer(const base::Context& ctx, const std::string& baseURL, std::span<const uint8_t> pcm,
                                  const std::string& prompt);

  WhisperConfig cfg_;
  localServer server_;
};

std::shared_ptr<Whisper> NewWhisper(WhisperConfig cfg);

// The prompt: the context (its ASCII terms unless the language is "zh" or
// the context is plain ASCII), cut to its last 120 characters, then the
// transcript tail.
std::string whisperPrompt(std::string_view contextText, std::string_view language, std::string_view tail);

// Package-internal: the form of one recognition request.
platform::http::MultipartForm whisperForm(int sampleRate, std::span<const uint8_t> pcm, const std::string& language,
                                          const std::string& prompt);

}  // namespace quorlex::stt
