// The local Cohere engine: runs a llama-server with a Cohere transcription
// model and its audio encoder as a child process on a loopback port and
// sends it one WAV file per utterance. Built on the same plan as Whisper
// (ownership and threading as there); the differences are Cohere's own
// texts, a fuller queue dropping its oldest utterance, and no prompt.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/log.h"
#include "internal/stt/engine.h"
#include "internal/stt/local_server.h"

namespace quorlex::stt {

struct CohereConfig {
  std::string ServerPath;  // from the settings; empty: the bundled one, else the search path
  std::string ModelPath;
  std::string MmprojPath;  // the audio encoder of the model
  int Threads = 0;         // 0 or less: 6
  std::string Language;    // sent only when it maps to a Cohere language
  int SampleRate = 0;      // always 16000
  base::LogFunc Log;
  localTimings timing{.startLimit = std::chrono::seconds(90)};
  serverLookup lookup;
};

class Cohere : public Engine {
 public:
  explicit Cohere(CohereConfig cfg) : cfg_(std::move(cfg)) {}
  base::Result<void> Start(const base::Context& ctx, ChunkChan& chunks, EventFunc onEvent) override;
  const CohereConfig& config() const { return cfg_; }

 private:
  base::Result<std::string> ensureServer(const base::Context& ctx);
  base::Result<std::string> infer(const base::Context& ctx, const std::string& baseURL, std::span<const uint8_t> pcm);

  CohereConfig cfg_;
  localServer server_;
};

std::shared_ptr<Cohere> NewCohere(CohereConfig cfg);

// The language code Cohere accepts for a configured language, or empty.
std::string cohereLanguageCode(std::string_view language);

}  // namespace quorlex::stt
