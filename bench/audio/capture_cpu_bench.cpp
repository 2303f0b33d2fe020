// CPU cost of capturing the system output: CPU milliseconds that Quorlex's
// process spends per second of captured audio ("cpu_ms/audio_s") with the
// built-in "system" capture, beside the same capture done by
// `parec --rate=16000 --channels=1` (its own CPU time, read from /proc), at
// its default latency and at 10 ms like the built-in capture.
// Needs the private PulseAudio of scripts/bench.sh; a tone plays throughout.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/audio/capture.h"

extern char** environ;

namespace quorlex::audio {
namespace {

constexpr auto kSeconds = std::chrono::seconds(10);

pid_t Spawn(std::vector<std::string> argv, int out_fd) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// CPU time of a running process in seconds, from the scheduler's
// nanosecond count (the tick counts of /proc/<pid>/stat are too coarse).
double ChildCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A tone on the default sink for the whole measurement.
class Tone {
 public:
  Tone() {
    path_ = "/tmp/quorlex-bench-tone-" + std::to_string(getpid()) + ".raw";
    std::ofstream out(path_, std::ios::binary);
    for (int i = 0; i < 48000 * 40; ++i) {
      auto v = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / 48000));
      out.write(reinterpret_cast<const char*>(&v), 2).write(reinterpret_cast<const char*>(&v), 2);
    }
    out.close();
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = Spawn({"paplay", "--raw", "--rate=48000", "--channels=2", "--format=s16le", path_}, devnull);
    close(devnull);
  }
  ~Tone() {
    Stop(pid_);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

bool HavePulse(benchmark::State& state) {
  if (std::getenv("PULSE_SERVER")) return true;
  state.SkipWithError("no PulseAudio server (run scripts/bench.sh)");
  return false;
}

void BM_CaptureSystem(benchmark::State& state) {
  if (!HavePulse(state)) return;
  Tone tone;
  double cpuPerAudio = 0;
  for (auto _ : state) {
    Capture capture;
    stt::ChunkChan out(1000);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::thread task([&, c = ctx] { capture.Start(c, "system", out, [](double) {}); });
    // Skip the start (a null sink's first data can take two seconds).
    auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < warm) out.RecvFor(std::chrono::milliseconds(100));
    double cpu0 = SelfCpuSeconds();
    size_t bytes = 0;
    auto end = std::chrono::steady_clock::now() + kSeconds;
    while (std::chrono::steady_clock::now() < end) {
      if (auto c = out.RecvFor(std::chrono::milliseconds(100))) bytes += c->size();
    }
    double cpu = SelfCpuSeconds() - cpu0;
    cancel();
    task.join();
    cpuPerAudio = cpu * 1000 / (static_cast<double>(bytes) / 32000);
  }
  state.counters["cpu_ms/audio_s"] = cpuPerAudio;
}
BENCHMARK(BM_CaptureSystem)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ParecSystem(benchmark::State& state) {
  if (!HavePulse(state)) return;
  Tone tone;
  double cpuPerAudio = 0;
  const int latencyMs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
    std::vector<std::string> argv{"parec", "--raw", "--rate=16000", "--channels=1", "--format=s16le",
                                  "-d", "ci_sink.monitor"};
    if (latencyMs > 0) argv.push_back("--latency-msec=" + std::to_string(latencyMs));
    pid_t pid = Spawn(argv, fds[1]);
    close(fds[1]);
    std::atomic<size_t> bytes{0};
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) bytes += static_cast<size_t>(n);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu0 = ChildCpuSeconds(pid);
    size_t bytes0 = bytes;
    std::this_thread::sleep_for(kSeconds);
    double cpu = ChildCpuSeconds(pid) - cpu0;
    size_t got = bytes - bytes0;
    Stop(pid);
    reader.join();
    close(fds[0]);
    cpuPerAudio = cpu * 1000 / (static_cast<double>(got) / 32000);
  }
  state.counters["cpu_ms/audio_s"] = cpuPerAudio;
}
// 0: parec's default latency.
BENCHMARK(BM_ParecSystem)->Arg(0)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorlex::audio
