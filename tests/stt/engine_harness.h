// Running a recognition engine in a test: audio, the event record and the
// fake recognition server's script and log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/stt/engine.h"

namespace quorlex::stt::testing {

using Millis = std::chrono::milliseconds;

// 16 kHz mono PCM.
std::vector<uint8_t> Silence(int ms);
std::vector<uint8_t> Tone(int ms, int amplitude = 4000);
// English speech from espeak-ng, converted by sox; empty (and a test
// failure) when either is missing.
std::vector<uint8_t> Speech(const std::string& dir, const std::string& text);
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

// Sends the PCM in chunks of 3200 bytes.
void Feed(ChunkChan& chunks, const std::vector<uint8_t>& pcm);

// Every event, in order, with the time it came.
class Recorder {
 public:
  void operator()(const Event& e);
  void Clear();
  std::vector<Event> All() const;
  std::vector<std::string> Texts(Kind kind) const;
  // Waits until some event satisfies pred.
  bool WaitFor(const std::function<bool(const Event&)>& pred, Millis timeout = Millis(20000)) const;
  bool WaitForText(Kind kind, const std::string& text, Millis timeout = Millis(20000)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

// Start on a thread of its own.
class EngineRun {
 public:
  EngineRun(std::shared_ptr<Engine> engine, base::Context ctx, ChunkChan& chunks, Recorder& rec);
  ~EngineRun();
  // Waits for Start to return.
  base::Result<void> Wait();
  bool Finished() const { return finished_.load(); }

 private:
  std::shared_ptr<Engine> engine_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  base::Result<void> result_;
};

// The fake recognition server's behaviour file (given to the engine as the
// model path) and its log.
class ServerScript {
 public:
  ServerScript(const std::string& dir, nlohmann::json behaviour);
  const std::string& modelPath() const { return model_; }
  std::vector<nlohmann::json> Log(const std::string& ev = "") const;
  std::optional<nlohmann::json> WaitFor(const std::string& ev, size_t count = 1, Millis timeout = Millis(20000)) const;
  // The pid of the last server started, 0 before.
  int ServerPid() const;

 private:
  std::string model_, log_;
};

}  // namespace quorlex::stt::testing
