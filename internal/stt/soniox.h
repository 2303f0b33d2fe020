// The Soniox cloud engine: streams the PCM over one WebSocket connection to
// the Soniox real-time service and turns its token replies into events;
// beside it the key check against the service's REST model list.
//
// Threading: Start's task connects, emits the two statuses, then only
// writes (audio, keep-alives, finalize); one reader task emits every event
// after that and ends before Start returns.
// Secrets: the key goes only into the handshake's Authorization header to
// the configured endpoint (and the check's, to the REST base); it is never
// logged or put into an error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/stt/engine.h"

namespace quorlex::stt {

struct SonioxConfig {
  std::string Endpoint;  // wss://…/transcribe-websocket; empty: the "us" region's
  std::string APIKey;
  std::string Model;     // empty: "stt-rt-v6"
  std::vector<std::string> LanguageHints;
  bool DisableEndpointDetection = false;
  int MaxEndpointDelayMS = 0;      // 0: 1500
  double EndpointSensitivity = 0;  // sent only when not 0
  int EndpointLatencyAdjustment = 0;  // sent only when greater than 0
  std::string ContextText;
  int SampleRate = 0;  // 0: 16000
  base::LogFunc Log;
  base::Duration keepalive{};  // 0: 8 s
  // Tests shorten the waits and trust their own certificate authority.
  base::Duration finalizeWait = std::chrono::milliseconds(1800);
  base::Duration closeWait = std::chrono::seconds(5);
  std::string caFile;
};

class Soniox : public Engine {
 public:
  explicit Soniox(SonioxConfig cfg) : cfg_(std::move(cfg)) {}
  base::Result<void> Start(const base::Context& ctx, ChunkChan& chunks, EventFunc onEvent) override;
  const SonioxConfig& config() const { return cfg_; }

  // The JSON text of the first message.
  base::Result<std::string> startMessage() const;

 private:
  SonioxConfig cfg_;
};

std::shared_ptr<Soniox> NewSoniox(SonioxConfig cfg);

// Asks the REST model list whether the key is accepted.
base::Result<void> CheckSoniox(const base::Context& ctx, std::string_view restBase, std::string_view apiKey);

}  // namespace quorlex::stt
