// What the GUI framework costs, to hold against the figures measured on this
// machine: the time from main to the first frame, the CPU of one pass of a
// window with a 10,000-row list (with and without drawing through OpenGL),
// and the memory of the demo with all its windows open. The X11 benchmarks
// need the X server that scripts/bench.sh starts.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "internal/platform/gui/glfw_host.h"
#include "internal/platform/gui/probe.h"
#include "internal/platform/gui/stats.h"
#include "tests/gui/child.h"
#include "tests/support/temp_dir.h"

using namespace quorlex;
using namespace quorlex::platform::gui;
using namespace std::chrono_literals;
using quorlex::platform::gui::testing::Child;

namespace {

// Measures start-up time, memory and the cost of one pass over a long list. Start-up and memory
// come from a gui_demo child process that reports its own figures as text lines. The X11 list
// benchmark runs a host on its own thread, requests redraws from the benchmark thread and polls
// the window's pass counter to see each one finish. The headless benchmark runs the same ListView
// through a Probe, so the two can be compared.
constexpr int kRows = 10000;
const char* kLines[] = {"实时翻译字幕：正在识别语音，请稍候。", "リアルタイム翻訳：音声を認識しています。",
                        "실시간 번역: 음성을 인식하는 중입니다.", "Live translation: recognising speech."};

// The list as the main window shows records: a plain column of rows.
void ListView(ViewContext& ctx) {
  const Theme& t = ctx.DefaultTheme();
  ctx.SetTheme(t);
  ctx.Column([&] {
    for (int i = 0; i < kRows; ++i) {
      // Keys run from 1 to kRows and stay with the same row on every pass.
      ctx.Key(static_cast<uint64_t>(i + 1));
      ctx.Row([&] {
        // The row index read as seconds gives the time label: row 3725 shows 01:02:05, and the
        // last row, 9999, shows 02:46:39.
        ctx.Text(fmt::format("{:02d}:{:02d}:{:02d}", i / 3600 % 24, i / 60 % 60, i % 60))
            .FontSize(11).TextColor(t.MutedText).TabularFigures();
        ctx.Text(kLines[i % 4]).FontSize(14).Grow();
      }).FillWidth().Padding(6, 18).Gap(10).CenterItems();
    }
  }).Fill().Clip();
}

bool HaveDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("needs an X display (run scripts/bench.sh)");
  return false;
}

// Takes a clock id rather than reading the caller's own clock, so that the benchmark thread can
// read the UI thread's CPU time.
double ThreadCPU(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// User plus system time of all threads in this process, including the benchmark thread that polls.
double ProcessCPU() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

void BM_MainToFirstFrame(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  for (auto _ : state) {
    quorlex::testing::TempDir dir;
    // The directory is declared before the child, so it is destroyed after it and exists for as
    // long as the demo object does.
    Child demo({quorlex::testing::BinPath("gui_demo"), "--rows", "200", "--data-dir", dir.path(),
                "--exit-after-first-frame"});
    auto line = demo.WaitFor("first-frame ", 60s);
    if (!line) {
      state.SkipWithError("the demo drew no frame");
      return;
    }
    // The 12 skips the prefix "first-frame ". The demo's number is taken as milliseconds and
    // SetIterationTime wants seconds, so 250 becomes 0.25.
    state.SetIterationTime(std::atof(line->c_str() + 12) / 1000.0);
    demo.Wait(20s);
  }
}
BENCHMARK(BM_MainToFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DemoMemory(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  for (auto _ : state) {
    quorlex::testing::TempDir dir;
    Child demo({quorlex::testing::BinPath("gui_demo"), "--data-dir", dir.path()});
    if (!demo.WaitFor("first-frame ", 60s)) {
      state.SkipWithError("the demo drew no frame");
      return;
    }
    demo.Send("status");  // answered after both windows have drawn
    demo.WaitFor("status ", 20s);
    demo.Send("rss");
    auto line = demo.WaitFor("rss ", 20s);
    if (!line) {
      state.SkipWithError("no memory figure");
      return;
    }
    // The 4 skips "rss ", and dividing by 1024 turns KiB into MiB: 102400 gives 100.
    state.counters["rss_MiB"] = std::atof(line->c_str() + 4) / 1024.0;
    demo.Send("quit");
    demo.Wait(20s);
  }
}
BENCHMARK(BM_DemoMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ListFrameX11(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  auto made = NewHost();
  if (!made) {
    state.SkipWithError(made.error().message().c_str());
    return;
  }
  Host& host = **made;
  std::shared_ptr<Window> window;
  // Set last in the callback, after ui and window are written. The benchmark thread reads those
  // two only once it has seen this flag, so they need no lock.
  std::atomic<bool> ready{false};
  pthread_t ui{};
  host.OnReady([&] {
    ui = pthread_self();
    WindowOptions o;
    o.Title = "list";
    o.Size = {1280, 760};
    o.View = ListView;
    auto w = host.NewWindow(o);
    if (w) window = *w;
    // Set even when NewWindow failed, so that the wait below ends. The window pointer is then
    // null, the cast yields null and the error path runs.
    ready = true;
  });
  std::thread loop([&] { (void)host.Run(); });
  while (!ready) std::this_thread::sleep_for(1ms);
  auto* stats = dynamic_cast<FrameStats*>(window.get());
  if (!stats) {
    // The loop thread must be stopped and joined on this path too, because destroying a joinable
    // std::thread ends the program.
    host.Quit();
    loop.join();
    state.SkipWithError("no window");
    return;
  }
  while (stats->Passes() < 3) std::this_thread::sleep_for(1ms);
  // By now three passes have run, so the work of the first frames stays out of the figures.
  clockid_t ui_clock;
  pthread_getcpuclockid(ui, &ui_clock);
  double ui_cpu = 0, proc_cpu = 0;
  for (auto _ : state) {
    // Read before the redraw is requested. Read afterwards, it could already include the new pass,
    // and the loop below would wait for one that nobody asked for.
    uint64_t before = stats->Passes();
    double c0 = ThreadCPU(ui_clock), p0 = ProcessCPU();
    auto t0 = std::chrono::steady_clock::now();
    window->RequestRedraw();
    while (stats->Passes() == before) std::this_thread::sleep_for(20us);
    // Wall time from the request to the moment the poll notices the pass, so it includes up to one
    // sleep of at least 20 us.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ui_cpu += ThreadCPU(ui_clock) - c0;
    proc_cpu += ProcessCPU() - p0;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ui_cpu_ms"] = ui_cpu / n * 1e3;
  state.counters["process_cpu_ms"] = proc_cpu / n * 1e3;
  host.Quit();
  loop.join();
}
BENCHMARK(BM_ListFrameX11)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_ListPassHeadless(benchmark::State& state) {
  ProbeOptions o;
  o.WindowSize = {1280, 760};
  auto probe = Probe::New(ListView, o);
  if (!probe) {
    state.SkipWithError(probe.error().message().c_str());
    return;
  }
  (*probe)->Pass();
  // One pass has already run untimed, so first-pass work is not counted here.
  for (auto _ : state) (*probe)->Pass();
}
BENCHMARK(BM_ListPassHeadless)->Unit(benchmark::kMillisecond);

}  // namespace
