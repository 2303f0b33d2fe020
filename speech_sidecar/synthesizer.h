// Turns queued speak jobs into audio on a worker thread of its own: the text
// goes to the sherpa-onnx engine, each generated chunk is levelled and handed
// to the player, and the job's life is reported as events on standard output.
//
// Ownership: the engine and the player are borrowed; both must outlive stop().
// Threading: enqueue, flush, cancel and stop come from the command reader;
// onAudioChunk runs on the worker inside the engine's generate call. Lock
// order: this lock, then the player's, then the output lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech_sidecar/sherpa_onnx_api.h"

namespace quorlex::speak {

class AudioPlayer;

struct SpeakJob {
  int64_t id = 0;  // never 0
  std::string text;  // never empty
  int32_t sid = 0;
  float rate = 1.0f;
};

struct SynthesizerOptions {
  float targetLevel;
  float gain;
  int progressIntervalMs = 100;
};

class Synthesizer {
 public:
  Synthesizer(const SherpaOnnx& api, const SherpaOnnxOfflineTts* engine, AudioPlayer& player,
              SynthesizerOptions options);
  ~Synthesizer();
  Synthesizer(const Synthesizer&) = delete;
  Synthesizer& operator=(const Synthesizer&) = delete;

  void start();
  void enqueue(SpeakJob job);
  // Removes every queued job and cancels the current one.
  void flush();
  // Removes queued jobs with this id and cancels the current one if it has it.
  void cancel(int64_t id);
  // Ends the worker; a running job still reports its done event first.
  void stop();

  void setTargetLevel(float level) { targetLevel_.store(level); }
  float targetLevel() const { return targetLevel_.load(); }

  // Called by the engine for each generated chunk; 0 stops the generation.
  int32_t onAudioChunk(const float* samples, int32_t n);

 private:
  void workerLoop();
  void synthesize(const SpeakJob& job);
  void cancelCurrent();  // lock held
  void finishJob(const SpeakJob& job);  // lock held

  const SherpaOnnx& api_;
  const SherpaOnnxOfflineTts* engine_;
  AudioPlayer& player_;
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<SpeakJob> jobs_;
  bool shutdown_ = false;
  bool busy_ = false;
  int64_t currentId_ = 0;
  bool cancelled_ = false;
  bool started_ = false;
  int64_t generated_ = 0;
  std::chrono::steady_clock::time_point startTime_{};
  std::atomic<float> targetLevel_;
  float gain_;  // touched only by onAudioChunk
  std::vector<float> work_;  // onAudioChunk's levelled copy
  int progressIntervalMs_;
};

// UTF-16 length of a UTF-8 text, counted from its lead bytes.
int64_t utf16Length(const std::string& text);

}  // namespace quorlex::speak
