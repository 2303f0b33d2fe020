// A local engine's own cost per segment (WAV packing, the multipart form,
// reading and parsing the reply) against the bare HTTP round trip of the
// same bytes to the same fake whisper-server on loopback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/platform/http/http.h"
#include "internal/platform/loopback/free_port.h"
#include "internal/platform/process/process.h"
#include "internal/stt/local_request.h"
#include "internal/stt/whisper.h"

namespace quorlex::stt {
namespace {

namespace http = platform::http;
namespace process = platform::process;

// One fake whisper-server for the whole run (no request log, instant replies).
class FakeServer {
 public:
  FakeServer() {
    model_ = "/tmp/quorlex-bench-whisper-model.json";
    (void)base::WriteFile(model_, R"({"replies":[{"text":" The quick brown fox jumps over the lazy dog."}]})");
    int port = *platform::loopback::FreePort();
    url_ = "http://127.0.0.1:" + std::to_string(port);
    proc_ = *process::Process::Start({.Path = std::string(QUORLEX_BIN_DIR) + "/fake_recognition_server",
                                      .Args = {"-m", model_, "--port", std::to_string(port)}});
    for (int i = 0; i < 500; ++i) {
      auto r = http::Do(base::Context(), {.URL = url_ + "/health"});
      if (r && r->StatusCode == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FakeServer() { (void)base::Remove(model_); }
  const std::string& url() const { return url_; }

 private:
  std::string model_, url_;
  std::shared_ptr<process::Process> proc_;
};

FakeServer& Server() {
  static FakeServer server;
  return server;
}

// A 3 s segment.
std::vector<uint8_t> Segment() {
  std::vector<uint8_t> pcm(3 * 16000 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 31);
  return pcm;
}

void BM_EngineRequest(benchmark::State& state) {
  auto& server = Server();
  auto pcm = Segment();
  for (auto _ : state) {
    auto text = transcribe(base::Context(), server.url() + "/inference",
                           whisperForm(16000, pcm, "en", "Kubernetes, gRPC so far"), std::chrono::seconds(60), "whisper");
    if (!text) state.SkipWithError(text.error().message().c_str());
    benchmark::DoNotOptimize(text);
  }
}

void BM_BareRoundTrip(benchmark::State& state) {
  auto& server = Server();
  auto pcm = Segment();
  // The same form, built once: what is left is the HTTP exchange itself.
  const http::Request req{.Method = "POST", .URL = server.url() + "/inference",
                          .Form = whisperForm(16000, pcm, "en", "Kubernetes, gRPC so far")};
  for (auto _ : state) {
    auto resp = http::Do(base::Context(), req);
    if (!resp) {
      state.SkipWithError(resp.error().message().c_str());
      break;
    }
    auto body = resp->ReadAll(kMaxReplyBytes);
    benchmark::DoNotOptimize(body);
  }
}

BENCHMARK(BM_BareRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineRequest)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace quorlex::stt
