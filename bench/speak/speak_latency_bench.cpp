// From a speak command written to QuorlexSpeak's input to its "started"
// event, which it writes when the first synthesised samples have been handed
// to the audio output: the latency a listener waits for, with the tiny model.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "internal/base/files.h"
#include "internal/base/lines.h"
#include "internal/platform/process/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_kokoro.h"

namespace {

using namespace quorlex;
namespace process = platform::process;

// Starts QuorlexSpeak with a tiny model and times how soon it reports that speech has started.
// Commands go to its input as JSON lines, and its events are read back from its output by matching
// line prefixes. Start must succeed before a command is sent. One process serves the whole run, so
// loading the model is not part of the latency.
struct Sidecar {
  testing::TempDir model;
  std::shared_ptr<process::Process> proc;
  std::unique_ptr<base::LineReader> lines;

  bool Start() {
    if (!testing::MakeTinyKokoro(model.path())) return false;
    process::Options o;
    o.Path = base::JoinPath(QUORLEX_BIN_DIR, "QuorlexSpeak");
    o.Args = {"--model", model.path(), "--threads", "4"};
    o.Stdin = process::Stdio::kPipe;
    o.Stdout = process::Stdio::kPipe;
    auto p = process::Process::Start(o);
    if (!p) return false;
    proc = *p;
    auto out = proc->Stdout();
    lines = std::make_unique<base::LineReader>([out](char* b, size_t n) { return out->Read(b, n); }, 1 << 20);
    return WaitFor(R"({"ev":"ready")");
  }
  // Reads and discards lines until one begins with the prefix, so events must be awaited in the
  // order they arrive. It has no time limit and returns false only when reading yields no further
  // line.
  bool WaitFor(const std::string& prefix) {
    for (;;) {
      auto line = lines->ReadLine();
      if (!line || !*line) return false;
      if ((*line)->starts_with(prefix)) return true;
    }
  }
  ~Sidecar() {
    // Start can fail before there is a process. Otherwise the input is closed first, which tells
    // the child that no more commands will come, and only then is its exit awaited.
    if (!proc) return;
    (void)proc->Stdin()->Close();
    proc->Wait();
  }
};

void BM_SpeakToFirstAudio(benchmark::State& state) {
  Sidecar sc;
  if (!sc.Start()) {
    state.SkipWithError("QuorlexSpeak did not start (is PULSE_SERVER set?)");
    return;
  }
  int64_t id = 0;
  for (auto _ : state) {
    ++id;
    std::string sid = std::to_string(id);
    auto t0 = base::Now();
    (void)sc.proc->Stdin()->Write(R"({"cmd":"speak","id":)" + sid + R"(,"text":"Hello world."})" "\n");
    // The closing brace belongs to the prefix, so that id 1 does not match an event for id 10. The
    // comma after the id does the same for "done" below.
    if (!sc.WaitFor(R"({"ev":"started","id":)" + sid + "}")) {
      state.SkipWithError("no started event");
      return;
    }
    // The clock stops here, so the flush and the rest of the speech are not counted.
    state.SetIterationTime(std::chrono::duration<double>(base::Now() - t0).count());
    (void)sc.proc->Stdin()->Write("{\"cmd\":\"flush\"}\n");
    // Waiting for the end keeps one sentence from still playing when the next is timed.
    if (!sc.WaitFor(R"({"ev":"done","id":)" + sid + ",")) {
      state.SkipWithError("no done event");
      return;
    }
  }
}
BENCHMARK(BM_SpeakToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
