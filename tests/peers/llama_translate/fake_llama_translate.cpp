// A stand-in for llama-server with a translation model, for tests.
//
// Takes llama-server's command line; of it, only "-m" and "--port" matter.
// Like llama-server it binds first and answers 503 "Loading model" on every
// path until the model is "loaded", then /health answers 200 and
// /v1/chat/completions answers whole or streamed.
//
// The file given with "-m" holds its behaviour as JSON (anything else means
// the defaults):
//   {"mode": "normal" | "exit" | "never-ready" | "ready-then-exit",
//    "readyAfterMs": 200, "exitAfterMs": 300, "exitCode": 1,
//    "outputBytes": 12000, "reply": ["Bon", "jour"], "replyDelayMs": 0}
// "exit" writes outputBytes of log lines and exits at once with exitCode.
// When QUORLEX_FAKE_LLAMA_LOG names a file, each start appends one JSON line
// {"pid": N, "argv": [...]} to it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/chat/fake_chat_service.h"

namespace {

using nlohmann::json;
using quorlex::peers::Millis;

json readBehaviour(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  json j = json::parse(ss.str(), nullptr, false);
  return j.is_object() ? j : json::object();
}

void logStart(const std::vector<std::string>& args) {
  const char* path = std::getenv("QUORLEX_FAKE_LLAMA_LOG");
  if (!path || !*path) return;
  std::ofstream out(path, std::ios::app);
  out << json{{"pid", ::getpid()}, {"argv", args}}.dump() << "\n";
}

// Numbered lines of about `bytes` in all, the last one naming the failure.
void writeFatalOutput(size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += "load_tensors: line " + std::to_string(i) + " of the model log\n";
  out += "main: exiting due to model loading error\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  logStart(args);
  std::string model;
  int port = 8080;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-m") model = args[i + 1];
    if (args[i] == "--port") port = std::atoi(args[i + 1].c_str());
  }
  json b = readBehaviour(model);
  const std::string mode = b.value("mode", "normal");
  if (mode == "exit") {
    writeFatalOutput(b.value("outputBytes", 12000));
    return b.value("exitCode", 1);
  }

  std::unique_ptr<quorlex::peers::FakeChatService> service;
  try {
    service = std::make_unique<quorlex::peers::FakeChatService>("/v1", port, std::nullopt, true);
  } catch (const std::exception&) {
    std::fprintf(stderr, "couldn't bind HTTP server socket, hostname: 127.0.0.1, port: %d\n", port);
    return 1;
  }
  std::fprintf(stderr, "main: HTTP server is listening, hostname: 127.0.0.1, port: %d\n", port);
  std::fprintf(stderr, "main: loading model\n");
  std::vector<std::string> reply = b.value("reply", std::vector<std::string>{"Bon", "jour"});
  std::string whole;
  for (const auto& p : reply) whole += p;
  Millis pieceDelay{b.value("replyDelayMs", 0)};
  service->SetHandler([reply, whole, pieceDelay](const quorlex::peers::RecordedRequest& req) {
    json body = json::parse(req.Body, nullptr, false);
    bool stream = body.is_object() && body.value("stream", false);
    return stream ? quorlex::peers::StreamReply(reply, pieceDelay) : quorlex::peers::WholeReply(whole);
  });

  if (mode == "never-ready") {
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(Millis(b.value("readyAfterMs", 200)));
  service->SetLoading(false);
  std::fprintf(stderr, "main: model loaded\n");
  if (mode == "ready-then-exit") {
    std::this_thread::sleep_for(Millis(b.value("exitAfterMs", 300)));
    std::fprintf(stderr, "main: exiting\n");
    std::_Exit(b.value("exitCode", 1));
  }
  for (;;) ::pause();
}
