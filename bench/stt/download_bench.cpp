// Downloads against the command-line tools, each measured in the same run:
//   VerifyAgainstSha256sum: the resume check (reading a 200 MB part file into
//     SHA-256) vs `sha256sum`; "ratio" = our MB/s over its MB/s.
//   DownloadAgainstCurl: a 200 MB download from the loopback hub to disk,
//     hashed and renamed into place, vs `curl -o`; "ratio" likewise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "internal/base/files.h"
#include "internal/platform/process/lookup.h"
#include "internal/platform/process/process.h"
#include "internal/stt/detail/download.h"
#include "internal/stt/download.h"
#include "tests/peers/hub/hub_peer.h"

namespace quorlex::stt {
namespace {

namespace process = platform::process;
// Compares the hashing and download code with sha256sum and curl on the same 200 MB of data. Each
// iteration runs our code and then the tool, and the two durations are summed separately, so both
// sides meet similar machine conditions. The throughput counters and their ratio come from those
// sums, while the time that the benchmark library prints covers both sides together. Any failed
// step aborts the program, so a broken run yields no figures.
constexpr size_t kSize = 200u * 1000 * 1000;

// Built on the first call and shared afterwards, so the 200 MB exist once however many benchmarks
// use them.
std::shared_ptr<const std::string> Content() {
  static auto content = [] {
    auto s = std::make_shared<std::string>(kSize, '\0');
    // A xorshift generator with a fixed start value: every run gets the same bytes, without the
    // long repeats of a constant fill. The start value must not be zero, or every output would be
    // zero.
    uint64_t x = 88172645463325252ull;
    // kSize is a multiple of 8, so the 25,000,000 steps fill the buffer to its last byte.
    for (size_t i = 0; i + 8 <= s->size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(s->data() + i, &x, 8);
    }
    return std::shared_ptr<const std::string>(std::move(s));
  }();
  return content;
}

std::string Digest(const std::string& s) {
  detail::sha256State st;
  st.Update(s.data(), s.size());
  return st.Hex();
}

double Seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a program to its end; the time it took.
base::Duration RunTool(const std::string& tool, std::vector<std::string> args) {
  // The clock starts before the process does, so the tool's launch time is part of its figure.
  auto start = base::Now();
  auto p = process::Process::Start({.Path = process::LookPath(tool), .Args = std::move(args)});
  if (!p || !(*p)->Wait().Success()) std::abort();
  return base::Now() - start;
}

struct Scratch {
  Scratch() {
    dir = "/tmp/quorlex-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real path afterwards.
    if (!::mkdtemp(dir.data())) std::abort();
  }
  ~Scratch() { (void)base::RemoveAll(dir); }
  std::string dir;
};

void VerifyAgainstSha256sum(benchmark::State& state) {
  Scratch scratch;
  std::string path = scratch.dir + "/model.bin.part";
  if (!base::WriteFile(path, *Content())) std::abort();
  base::Duration ours{}, theirs{};
  for (auto _ : state) {
    auto start = base::Now();
    // Opening and closing the file are timed as well, since sha256sum has to do both.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    detail::sha256State sum;
    auto n = detail::hashFile(fd, path, sum);
    benchmark::DoNotOptimize(sum.Hex());
    ::close(fd);
    // The byte count proves that the whole file was read; a short read would make our side look
    // faster than it is.
    if (!n || *n != static_cast<int64_t>(kSize)) std::abort();
    ours += base::Now() - start;
    theirs += RunTool("sha256sum", {path});
  }
  // Total megabytes over all iterations: 5 iterations of 200 MB give 1000.
  double mb = static_cast<double>(kSize) * state.iterations() / 1e6;
  state.counters["ours_MB/s"] = mb / Seconds(ours);
  state.counters["sha256sum_MB/s"] = mb / Seconds(theirs);
  // Both sides handle the same bytes, so dividing the times this way round gives our speed over
  // the tool's: 2 s against 3 s is 1.5, and above 1 means ours is faster.
  state.counters["ratio"] = Seconds(theirs) / Seconds(ours);
}
BENCHMARK(VerifyAgainstSha256sum)->Unit(benchmark::kMillisecond)->Iterations(5);

void DownloadAgainstCurl(benchmark::State& state) {
  Scratch scratch;
  peers::HubPeer hub;
  hub.Put("/m/model.bin", Content());
  std::string base = hub.URL() + "/m/";
  // The expected digest is computed once, outside the timed part; the download still has to hash
  // what it receives.
  std::string sha = Digest(*Content());
  std::string target = scratch.dir + "/model.bin", curl_target = scratch.dir + "/curl.bin";
  base::Duration ours{}, theirs{};
  for (auto _ : state) {
    (void)base::Remove(target);
    // The previous result is removed before the clock starts, so that each iteration begins
    // without a finished file.
    auto start = base::Now();
    auto r = DownloadFileWithMirrors(base::Context(), base, {}, "model.bin", target, kSize, sha, nullptr);
    if (!r) std::abort();
    ours += base::Now() - start;
    (void)base::Remove(curl_target);
    // The --noproxy option keeps a proxy set in the environment out of the loopback transfer, and
    // -s drops the progress output.
    theirs += RunTool("curl", {"-s", "--noproxy", "*", "-o", curl_target, base + "model.bin"});
  }
  double mb = static_cast<double>(kSize) * state.iterations() / 1e6;
  state.counters["ours_MB/s"] = mb / Seconds(ours);
  state.counters["curl_MB/s"] = mb / Seconds(theirs);
  state.counters["ratio"] = Seconds(theirs) / Seconds(ours);
}
BENCHMARK(DownloadAgainstCurl)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quorlex::stt
