// The recognition run shared by the two local engines: segmenting, the
// finals and partials queues, the worker and the drain at stop. Whisper and
// Cohere are twins; `cohere` selects the Cohere column of their differences.
//
// Package-internal. One run per Start call; every task it starts is joined
// before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/stt/engine.h"
#include "internal/stt/local_server.h"

namespace quorlex::stt {

// One recognition request in a queue.
struct job {
  base::Context ctx;          // the request runs under it
  std::vector<uint8_t> pcm;   // the utterance
  int64_t seq = 0;
  bool partial = false;
  base::WallTime heard{};     // when a final was queued; zero for partials
};

struct localPlan {
  bool cohere = false;
  std::string loadingStatus;  // before the server starts
  std::string readyStatus;    // once it answers, and after each Whisper request
  std::string serverName;     // in the early-exit text
  int sampleRate = 16000;
  int partialEveryMs = 800;
  localTimings timing;
  base::LogFunc log;
  std::function<base::Result<std::string>(const base::Context&)> ensureServer;
  // Whisper only: the prompt for the transcript tail so far.
  std::function<std::string(const std::string& tail)> prompt;
  std::function<base::Result<std::string>(const base::Context&, const std::string& baseURL,
                                          std::span<const uint8_t> pcm, const std::string& prompt)>
      infer;
};

base::Result<void> runLocal(const localPlan& plan, localServer& server, const base::Context& ctx, ChunkChan& chunks,
                            const EventFunc& onEvent);

}  // namespace quorlex::stt
