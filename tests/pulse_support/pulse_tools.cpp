/*
 * Starts programs as child processes, collects what they print or record, and writes and measures
 * sine tones. Every start goes through Spawn: Run waits for the end at once, while Child keeps the
 * process id and remembers whether it has been reaped. Recorder joins a Child to a thread that
 * moves the pipe's bytes into data_ under mu_, so samples can be read while recording goes on. A
 * pipe's write end is closed in this process right after the start, because the reader sees the
 * end of the data only when no writer is left.
 */
#include "tests/pulse_support/pulse_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace quorlex::testing {

namespace {

// Low byte first, as WAV requires: 0x1234 is written as 34 12.
void Put16(std::ofstream& out, uint16_t v) { out.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8)); }
void Put32(std::ofstream& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// The pointers in args belong to argv, which outlives the call. The list ends with a null pointer,
// as exec expects, and a failed start gives -1.
pid_t Spawn(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicate on descriptor 1 has no close-on-exec flag, so the child keeps it while the
  // original pipe ends close.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // A group of its own, so that killing it also ends what it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes the group id, which is what Child::Kill relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// An end by signal gives -1, the same value as a failed start.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

void WriteToneWav(const std::string& path, int rate, int channels, double hz, double seconds, double amplitude) {
  std::ofstream out(path, std::ios::binary);
  uint32_t frames = static_cast<uint32_t>(rate * seconds);
  // Two bytes per sample: one second of mono at 16000 Hz is 16000 frames and 32000 bytes.
  uint32_t bytes = frames * static_cast<uint32_t>(channels) * 2;
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8 plus the
  // data, 32036 in that example.
  Put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(channels));
  Put32(out, static_cast<uint32_t>(rate));
  Put32(out, static_cast<uint32_t>(rate * channels * 2));
  Put16(out, static_cast<uint16_t>(channels * 2));
  Put16(out, 16);
  out.write("data", 4);
  Put32(out, bytes);
  for (uint32_t i = 0; i < frames; ++i) {
    double v = amplitude * std::sin(2 * std::numbers::pi * hz * i / rate);
    // An amplitude of 0.5 peaks at 16384; values above 1 would not fit into 16 bits.
    auto s = static_cast<int16_t>(std::lround(v * 32767));
    for (int c = 0; c < channels; ++c) Put16(out, static_cast<uint16_t>(s));
  }
}

int Run(const std::vector<std::string>& argv, std::string* output) {
  int fds[2] = {-1, -1};
  if (output && pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = Spawn(argv, output ? fds[1] : -1);
  if (output) close(fds[1]);
  if (pid < 0) {
    if (output) close(fds[0]);
    return -1;
  }
  // Reads to the end before waiting, because a child that fills the pipe would block and never
  // exit. The text is appended to what output already holds.
  if (output) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    close(fds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return StatusOf(status);
}

std::string Pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int rc = Run(argv, &out);
  // Does not stop the test, so the caller still receives whatever was printed.
  EXPECT_EQ(rc, 0) << "pactl failed: " << ::testing::PrintToString(args);
  return out;
}

Child::Child(const std::vector<std::string>& argv, int stdout_fd) : pid_(Spawn(argv, stdout_fd)) {
  EXPECT_GT(pid_, 0) << "could not start " << argv[0];
}

Child::~Child() { Kill(); }

bool Child::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  // Returns 0 while the child runs. Once it has ended, this call reaps it and its status is gone,
  // so a later Wait gives -1.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) reaped_ = true;
  return r == 0;
}

int Child::Wait() {
  if (pid_ <= 0 || reaped_) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  return StatusOf(status);
}

void Child::Kill() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (pid_ <= 0 || reaped_) return;
  // The negative pid addresses the whole process group.
  kill(-pid_, SIGKILL);
  Wait();
}

std::unique_ptr<Child> Play(const std::string& file, const std::string& sink) {
  return std::make_unique<Child>(std::vector<std::string>{"paplay", "--device=" + sink, file});
}

Recorder::Recorder(const std::string& device) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    // Leaves no child, no thread and fd_ at -1, which the destructor copes with.
    return;
  }
  child_ = std::make_unique<Child>(std::vector<std::string>{"parec", "--raw", "--rate=16000", "--channels=1",
                                                            "--format=s16le", "--latency-msec=20", "-d", device},
                                   fds[1]);
  close(fds[1]);
  fd_ = fds[0];
  reader_ = std::thread([this] {
    uint8_t buf[4096];
    ssize_t n;
    // Reads outside the lock, so Bytes and Samples do not wait for audio to arrive.
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      std::lock_guard lock(mu_);
      data_.insert(data_.end(), buf, buf + n);
    }
  });
}

Recorder::~Recorder() {
  // The order matters: killing the child ends the pipe, which ends the thread, and the descriptor
  // is closed when nobody reads it any more.
  if (child_) child_->Kill();
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
}

bool Recorder::WaitForBytes(size_t bytes, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Bytes() >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Looks once more, since the last bytes may have come during the final sleep.
  return Bytes() >= bytes;
}

size_t Recorder::Bytes() {
  std::lock_guard lock(mu_);
  return data_.size();
}

std::vector<int16_t> Recorder::Samples() {
  std::lock_guard lock(mu_);
  // Drops an odd last byte, the first half of a sample still on its way.
  std::vector<int16_t> s(data_.size() / 2);
  std::memcpy(s.data(), data_.data(), s.size() * 2);
  return s;
}

double ToneAmplitude(std::span<const int16_t> samples, int rate, double hz) {
  if (samples.empty()) return 0;
  // Goertzel: the DFT bin at hz, scaled to the sine's amplitude.
  double w = 2 * std::numbers::pi * hz / rate;
  double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t x : samples) {
    double s0 = x / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // A sine of amplitude A over N samples gives a bin of about A * N / 2, hence the factor 2 / N: a
  // bin of 400 over 1600 samples is 0.5. The max guards the root against a power rounded to just
  // below zero.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double ToneAmplitude(std::span<const uint8_t> pcm, int rate, double hz) {
  std::vector<int16_t> s(pcm.size() / 2);
  // Copied because a byte buffer need not be aligned for 16-bit access.
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return ToneAmplitude(std::span<const int16_t>(s), rate, hz);
}

std::vector<std::string> SinkInputs() {
  std::string out;
  Run({"pactl", "list", "short", "sink-inputs"}, &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace quorlex::testing
