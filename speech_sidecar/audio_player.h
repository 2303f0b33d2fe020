// Plays the sidecar's speech on the default output device through a
// shared-mode, event-driven render stream. A FIFO of mono 32-bit float
// samples at the engine's rate sits between the synthesis worker, which
// appends, and the render thread, which moves samples into the device buffer
// whenever the device asks for more.
//
// Threading: open and close on the main thread; append, clear and queued from
// any thread under the player lock (the synthesizer calls them with its own
// lock held, so no other lock is ever taken inside this one); the render
// thread takes only the player lock. Muted plays silence but keeps consuming
// samples at the playback rate, so jobs still advance and finish on time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/platform/wasapi/audio_client.h"
#include "internal/platform/wasapi/event.h"
#include "internal/platform/wasapi/platform.h"

namespace quorlex::speak {

class AudioPlayer {
 public:
  explicit AudioPlayer(std::shared_ptr<platform::wasapi::Platform> platform);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // false with err set to "<step> HRESULT 0x%08lx" when the output cannot open.
  bool open(uint32_t sampleRate, std::string& err);
  // Stops the stream and the render thread; does nothing when not running.
  void close();

  void append(const float* samples, size_t n);
  void clear();
  size_t queued();

  void setMuted(bool on) { muted_.store(on); }
  bool muted() const { return muted_.load(); }

 private:
  void renderLoop();

  std::shared_ptr<platform::wasapi::Platform> platform_;
  std::shared_ptr<platform::wasapi::AudioClient> client_;
  std::shared_ptr<platform::wasapi::RenderClient> render_;
  std::shared_ptr<platform::wasapi::Event> event_;
  uint32_t bufferFrames_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> muted_{false};
  std::thread renderThread_;
  std::mutex mu_;
  std::deque<float> queue_;
};

}  // namespace quorlex::speak
