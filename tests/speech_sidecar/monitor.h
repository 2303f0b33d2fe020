// Records what the private PulseAudio's default sink plays, from its
// monitor, as mono float samples at 24 000 Hz with their arrival times.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "internal/base/clock.h"
#include "internal/platform/process/process.h"

namespace quorlex::testing {

class SinkMonitor {
 public:
  static constexpr int kRate = 24000;

  // Starts parec on the sink's monitor and waits until audio flows.
  SinkMonitor();
  ~SinkMonitor();
  bool ok() const { return ok_; }

  // Index of the next sample to arrive.
  size_t Mark();
  // Waits until the last 0.3 s that arrived are silent.
  bool WaitQuiet(base::Duration timeout = std::chrono::seconds(10));
  // Waits until at least n samples have arrived.
  bool WaitFor(size_t n, base::Duration timeout = std::chrono::seconds(20));
  std::vector<float> Samples(size_t from, size_t to);
  // The index of the first sample from `from` on whose 10 ms window is louder than level.
  std::optional<size_t> FirstLoud(size_t from, float level = 0.01f);
  // The sample index that arrived at time t (approximately).
  size_t IndexAt(base::TimePoint t);

 private:
  std::shared_ptr<platform::process::Process> parec_;
  std::mutex mu_;
  std::vector<float> samples_;
  std::vector<std::pair<base::TimePoint, size_t>> arrivals_;
  std::string partial_;
  bool ok_ = false;
};

float Rms(const std::vector<float>& x);
// Energy share of frequency f in x (0..1), by a Goertzel filter over 0.1 s windows.
double ToneShare(const std::vector<float>& x, double f, int rate = SinkMonitor::kRate);

}  // namespace quorlex::testing
