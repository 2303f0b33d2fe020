/*
 * Runs speech jobs one at a time on a worker thread. enqueue wakes workerLoop, which takes the
 * front job and has synthesize call the engine; the engine hands audio back through onAudioChunk,
 * which passes it on to the player. One mutex guards the queue and the current job's state.
 * Cancelling only sets a flag and empties the player, so the worker itself winds the job up. stop
 * is final, because the shutdown flag is not reset.
 */
#include "speech_sidecar/synthesizer.h"

#include <algorithm>
#include <chrono>

#include "speech_sidecar/audio_player.h"
#include "speech_sidecar/gain.h"
#include "speech_sidecar/json_line.h"

namespace quorlex::speak {
namespace {

int32_t audioChunkCallback(const float* samples, int32_t n, float /*progress*/, void* arg) {
  return static_cast<Synthesizer*>(arg)->onAudioChunk(samples, n);
}

}  // namespace

int64_t utf16Length(const std::string& text) {
  int64_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    // For "a中😀" the leads 0x61, 0xE4 and 0xF0 add 1 + 1 + 2 = 4 units while i steps 1 + 3 + 4 = 8
    // bytes. A cut-off last character still counts in full, and i passing the end just ends the
    // loop.
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) {
      units += 2;
      i += 4;
    } else if (lead < 0x80) {
      units += 1;
      i += 1;
    } else if (lead < 0xE0) {
      units += 1;
      i += 2;
    } else {
      units += 1;
      i += 3;
    }
  }
  return units;
}

Synthesizer::Synthesizer(const SherpaOnnx& api, const SherpaOnnxOfflineTts* engine, AudioPlayer& player,
                         SynthesizerOptions options)
    : api_(api),
      engine_(engine),
      player_(player),
      targetLevel_(options.targetLevel),
      gain_(options.gain),
      progressIntervalMs_(options.progressIntervalMs) {}

Synthesizer::~Synthesizer() { stop(); }

void Synthesizer::start() { worker_ = std::thread([this] { workerLoop(); }); }

void Synthesizer::enqueue(SpeakJob job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Synthesizer::flush() {
  std::lock_guard lock(mu_);
  jobs_.clear();
  if (busy_) cancelCurrent();
}

void Synthesizer::cancel(int64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(jobs_, [id](const SpeakJob& j) { return j.id == id; });
  if (busy_ && currentId_ == id) cancelCurrent();
}

void Synthesizer::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so the worker can't test the condition and then miss the wake-up. The
    // lock is dropped before join because the worker needs it to finish. A second call, as from
    // the destructor, finds nothing to join.
    shutdown_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mu_);
  jobs_.clear();
}

void Synthesizer::cancelCurrent() {
  cancelled_ = true;
  player_.clear();
}

void Synthesizer::workerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
    if (shutdown_) return;
    SpeakJob job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job leaves the queue and becomes current under one lock, so cancel finds it either
    // queued or running. Resetting the flags here keeps an earlier job's cancel from reaching this
    // one.
    busy_ = true;
    currentId_ = job.id;
    cancelled_ = false;
    started_ = false;
    generated_ = 0;
    lock.unlock();
    synthesize(job);
    lock.lock();
  }
}

void Synthesizer::synthesize(const SpeakJob& job) {
  SherpaOnnxGenerationConfig gen{};
  gen.silence_scale = 0.2f;
  gen.speed = std::max(0.5f, job.rate);
  gen.sid = job.sid;
  // Called without the lock, since onAudioChunk takes it. The samples arrive through the callback,
  // so the returned audio only tells success from failure and is then freed.
  const SherpaOnnxGeneratedAudio* audio =
      api_.generateWithConfig(engine_, job.text.c_str(), &gen, audioChunkCallback, this);
  bool produced = audio != nullptr;
  if (audio) api_.destroyGeneratedAudio(audio);

  std::unique_lock lock(mu_);
  if (!busy_ || currentId_ != job.id) return;
  if (!produced) {
    writeEvent(buildJsonObject({jsonMember("ev", "error"), jsonMember("id", job.id), jsonMember("msg", "合成失败")}));
    finishJob(job);
    return;
  }
  if (generated_ == 0 || cancelled_) {
    finishJob(job);
    return;
  }
  // Keeps the job current until the player has drained, so it can still be cancelled and the next
  // one waits. With 24000 generated and 9000 queued, played is 15000. The lock is open during the
  // sleep to let cancel and stop in.
  for (;;) {
    if (shutdown_) break;
    int64_t queued = static_cast<int64_t>(player_.queued());
    if (queued <= 0) break;
    int64_t played = generated_ - static_cast<int64_t>(player_.queued());
    writeEvent(buildJsonObject({jsonMember("ev", "progress"), jsonMember("id", job.id), jsonMember("chars", played),
                                jsonMember("total", generated_)}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(progressIntervalMs_);
    lock.unlock();
    std::this_thread::sleep_until(deadline);
    lock.lock();
    if (!busy_ || currentId_ != job.id) return;
    if (cancelled_) break;
  }
  finishJob(job);
}

void Synthesizer::finishJob(const SpeakJob& job) {
  busy_ = false;
  int64_t ms = 0;
  if (started_) {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime_).count();
  }
  writeEvent(buildJsonObject({jsonMember("ev", "done"), jsonMember("id", job.id), jsonMember("ms", ms),
                              jsonMember("total", utf16Length(job.text))}));
}

int32_t Synthesizer::onAudioChunk(const float* samples, int32_t n) {
  if (!samples || n <= 0) return 1;
  levelChunk(samples, n, targetLevel_.load(), gain_, work_);
  // The cancel test and the append share the lock that cancelCurrent's callers hold, so no chunk
  // can land in the player after a cancel has emptied it.
  std::lock_guard lock(mu_);
  if (!busy_ || cancelled_) return 0;
  player_.append(work_.data(), work_.size());
  generated_ += n;
  if (!started_) {
    started_ = true;
    startTime_ = std::chrono::steady_clock::now();
    writeEvent(buildJsonObject({jsonMember("ev", "started"), jsonMember("id", currentId_)}));
  }
  return 1;
}

}  // namespace quorlex::speak
