// Helpers for tests against the private PulseAudio server: tone files,
// players and recorders started as child processes (and killed by their
// id), pactl, and tone measurement.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quorlex::testing {

// A 16-bit PCM WAV file with a sine tone (amplitude 0..1) on every channel.
void WriteToneWav(const std::string& path, int rate, int channels, double hz, double seconds, double amplitude);

// Runs a program to its end and returns its exit status (-1 when it could not start);
// output, when given, receives its standard output.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

// pactl with the arguments; fails the test when it fails.
std::string Pactl(const std::vector<std::string>& args);

// A child process that is killed (by its id, with the process group it
// leads) and reaped when destroyed.
class Child {
 public:
  // Starts argv; stdout_fd, when not -1, receives its standard output.
  explicit Child(const std::vector<std::string>& argv, int stdout_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  // Waits for the end; the exit status, or -1 after a signal.
  int Wait();
  void Kill();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// paplay of a file on a sink.
std::unique_ptr<Child> Play(const std::string& file, const std::string& sink);

// parec of a device as 16 kHz mono s16le into memory.
class Recorder {
 public:
  explicit Recorder(const std::string& device);
  ~Recorder();
  // Waits until at least bytes have arrived; false after the timeout.
  bool WaitForBytes(size_t bytes, std::chrono::milliseconds timeout);
  std::vector<int16_t> Samples();
  size_t Bytes();
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::unique_ptr<Child> child_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<uint8_t> data_;
};

// Amplitude (0..1 of full scale) of the hz component in 16-bit samples.
double ToneAmplitude(std::span<const int16_t> samples, int rate, double hz);
double ToneAmplitude(std::span<const uint8_t> pcm16le, int rate, double hz);

// The sink-inputs the server lists now (lines of `pactl list short sink-inputs`).
std::vector<std::string> SinkInputs();

}  // namespace quorlex::testing
