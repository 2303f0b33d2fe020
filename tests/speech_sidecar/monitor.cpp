/*
 * Runs parec as a child process and appends its raw output to a growing list of samples, so that
 * an index stays valid as a position in the recording. The output callback and the queries share
 * that list under one mutex, which lets a test mark, wait and slice while recording goes on. The
 * free functions then measure loudness and pitch on the slices.
 */
#include "tests/speech_sidecar/monitor.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace quorlex::testing {

namespace process = platform::process;

SinkMonitor::SinkMonitor() {
  process::Options o;
  o.Path = "/usr/bin/parec";
  // A low latency also makes the null sink render in small blocks.
  o.Args = {"--device=ci_sink.monitor", "--raw", "--format=float32le", "--rate=24000", "--channels=1",
            "--latency-msec=20"};
  o.StdoutSink = [this](std::string_view bytes) {
    // The time is taken before the lock, so a query holding the mutex does not make the block look
    // later than it was.
    auto now = base::Now();
    std::lock_guard l(mu_);
    partial_ += bytes;
    // A block may end inside a float. Ten bytes yield two samples, and the remaining two bytes
    // wait in partial_ for the next block.
    size_t n = partial_.size() / sizeof(float);
    size_t old = samples_.size();
    samples_.resize(old + n);
    std::memcpy(samples_.data() + old, partial_.data(), n * sizeof(float));
    partial_.erase(0, n * sizeof(float));
    arrivals_.emplace_back(now, samples_.size());
  };
  auto p = process::Process::Start(std::move(o));
  if (!p) return;
  parec_ = *p;
  ok_ = WaitFor(kRate / 10, std::chrono::seconds(10));
}

SinkMonitor::~SinkMonitor() {
  if (!parec_) return;
  (void)parec_->Kill();
  // parec records until it is stopped, so the kill has to come before the wait.
  parec_->Wait();
}

size_t SinkMonitor::Mark() {
  std::lock_guard l(mu_);
  return samples_.size();
}

bool SinkMonitor::WaitFor(size_t n, base::Duration timeout) {
  auto deadline = base::Now() + timeout;
  while (base::Now() < deadline) {
    {
      // The lock ends before the sleep; otherwise the callback could not append the samples being
      // waited for.
      std::lock_guard l(mu_);
      if (samples_.size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool SinkMonitor::WaitQuiet(base::Duration timeout) {
  const size_t window = kRate * 3 / 10;
  auto deadline = base::Now() + timeout;
  while (base::Now() < deadline) {
    size_t n = Mark();
    // The size test also guards the unsigned subtraction: with fewer than 7200 samples, n - window
    // would wrap around.
    if (n >= window && Rms(Samples(n - window, n)) < 0.002f) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<float> SinkMonitor::Samples(size_t from, size_t to) {
  std::lock_guard l(mu_);
  to = std::min(to, samples_.size());
  if (from >= to) return {};
  return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(from),
                            samples_.begin() + static_cast<std::ptrdiff_t>(to));
}

std::optional<size_t> SinkMonitor::FirstLoud(size_t from, float level) {
  std::lock_guard l(mu_);
  const size_t window = kRate / 100;
  // Steps by whole windows of 240 samples and returns the start of the loud one, so the result may
  // lie up to 10 ms before the sound itself.
  for (size_t i = from; i + window <= samples_.size(); i += window) {
    double sum = 0;
    for (size_t k = i; k < i + window; ++k) sum += samples_[k] * samples_[k];
    if (std::sqrt(sum / window) > level) return i;
  }
  return std::nullopt;
}

size_t SinkMonitor::IndexAt(base::TimePoint t) {
  std::lock_guard l(mu_);
  for (const auto& [when, count] : arrivals_) {
    // The count includes the block that arrived, so the index can overshoot t by up to one block.
    if (when >= t) return count;
  }
  return samples_.size();
}

float Rms(const std::vector<float>& x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return static_cast<float>(std::sqrt(sum / x.size()));
}

namespace {

double goertzelShare(const float* x, size_t n, double f, int rate) {
  double w = 2 * std::numbers::pi * f / rate;
  double c = 2 * std::cos(w), s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(x[i]) * x[i];
  }
  // Squared magnitude at f, from the last two filter states. For a pure sine, 2 * power / n equals
  // the energy and the share is 1; silence gives 0 instead of a division by zero.
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // A sine of n samples gives power (A n / 2)^2 against energy A^2 n / 2.
  return energy > 0 ? (2 * power / n) / energy : 0;
}

}  // namespace

double ToneShare(const std::vector<float>& x, double f, int rate) {
  // Windows of 0.1 s: wide enough bins for the generator's slightly detuned tones.
  const size_t window = static_cast<size_t>(rate / 10);
  double sum = 0;
  int count = 0;
  for (size_t i = 0; i + window <= x.size(); i += window, ++count) sum += goertzelShare(x.data() + i, window, f, rate);
  return count ? sum / count : 0;
}

}  // namespace quorlex::testing
