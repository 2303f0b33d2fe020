// The GUI framework's demo, driven by the X11 checks and the benchmark: a
// decorated main window with a long list of Chinese, Japanese and Korean
// lines, and a frameless, transparent, always-on-top capsule that never takes
// the focus. Commands arrive on standard input, one per line; replies and
// events go to standard output, one flushed line each.
//
//   status                      -> "status main=<xid> capsule=<xid> main=x,y,w,h capsule=x,y,w,h"
//   screenshot main|capsule P   -> "screenshot <name> ok" (PNG at P) or "screenshot <name> error: ..."
//   move main|capsule X Y       -> "moved"
//   show capsule / hide capsule -> "shown" / "hidden"
//   rss                         -> "rss <kB>"
//   relaunch                    -> ends and starts the program again, without arguments
//   quit                        -> ends the program
// Events: "ready", "first-frame <ms>" (from main to the main window's first
// frame), "capsule-click", "capsule-double-click", "main-click", "quit-hook".
//
//   gui_demo [--rows N] [--data-dir DIR] [--exit-after-first-frame]
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/platform/gui/glfw_host.h"
#include "internal/platform/gui/stats.h"
#include <unistd.h>

using namespace quorlex;
using namespace quorlex::platform::gui;

namespace {

const auto kStart = std::chrono::steady_clock::now();

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

const char* kSamples[] = {
    "实时翻译字幕：正在识别语音，请稍候。",
    "リアルタイム翻訳：音声を認識しています。",
    "실시간 번역: 음성을 인식하는 중입니다.",
    "Live translation: recognising speech.",
};

long RSSKiB() {
  auto status = base::ReadFile("/proc/self/status");
  if (!status) return -1;
  std::istringstream in(*status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string BoundsText(const Window& w) {
  Rect r = w.Bounds();
  return fmt::format("{},{},{},{}", r.X, r.Y, r.Width, r.Height);
}

constexpr Color kCapsuleBody = Color::RGBA(28, 28, 30, 240);
constexpr Color kCapsuleBorder = Color::RGBA(255, 255, 255, 26);
constexpr Color kRed = Color::RGBA(0xff, 0x45, 0x3a);

struct Demo {
  Host* host = nullptr;
  std::shared_ptr<Window> main, capsule;
  int rows = 200;
  std::atomic<bool> exit_after_first_frame{false};

  void ViewMain(ViewContext& ctx) {
    const Theme& t = ctx.DefaultTheme();
    ctx.SetTheme(t);
    ctx.Column([&] {
      ctx.Row([&] {
        ctx.Text("Quorlex demo").FontSize(14).Weight(600);
        ctx.Spacer();
        ctx.PrimaryButton("Click me").OnClick([] { Say("main-click"); });
      }).FillWidth().Height(52).Padding(0, 14).CenterItems().Gap(8).Border({0, 0, 1, 0}, t.Border).DragRegion();
      // Large samples at fixed places, for the pixel checks.
      ctx.Box([&] {
        for (int i = 0; i < 3; ++i) {
          ctx.Text(kSamples[i]).FontSize(28).Absolute({.Top = 8.0f + 44.0f * static_cast<float>(i), .Left = 20.0f});
        }
      }).FillWidth().Height(140);
      ctx.Column([&] {
        for (int i = 0; i < rows; ++i) {
          ctx.Key(static_cast<uint64_t>(i + 1));
          ctx.Row([&] {
            ctx.Text(fmt::format("{:05d}", i)).FontSize(11).TextColor(t.MutedText).TabularFigures();
            ctx.Text(kSamples[i % 4]).FontSize(13).Grow();
          }).FillWidth().Padding(4, 18).Gap(10).CenterItems();
        }
      }).Fill().Clip();
    }).Fill();
  }

  void ViewCapsule(ViewContext& ctx) {
    ctx.SetTheme(ctx.DefaultTheme());
    ctx.Column([&] {
      ctx.BareButton([&] {
        ctx.Paint([](Painter& p, const Rect& r) {
          Point c = r.Center();
          p.FillRect({c.X - 4.8f, c.Y - 4.8f, 9.6f, 9.6f}, kRed, Radii::All(4.8f));
        }).Width(28).Height(28);
      }).Width(28).Height(28).Radius(14).Cursor(CursorShape::Hand).Tooltip("Show the main window")
          .OnClick([] { Say("capsule-click"); });
      ctx.Spacer();
      ctx.Paint([](Painter& p, const Rect& r) {
        float x0 = r.X + (r.Width - 29.8f) * 0.5f;
        for (int i = 0; i < 9; ++i) {
          float b = 1.8f + 6.0f * static_cast<float>(4 - std::abs(i - 4)) / 4.0f;
          p.FillRect({x0 + 3.5f * static_cast<float>(i), r.Y + (r.Height - b) * 0.5f, 1.8f, b},
                     Color::RGBA(255, 255, 255, 235), Radii::All(0.9f));
        }
      }).Width(32).Height(18);
    }).Fill().Padding(10, 0, 12, 0).AlignItems(Alignment::Center).Background(kCapsuleBody).Border(1, kCapsuleBorder)
        .Radius(23).DragRegion().Cursor(CursorShape::Hand).OnDoubleClick([] { Say("capsule-double-click"); });
  }

  void Ready() {
    WindowOptions m;
    m.Title = "Quorlex demo";
    m.Size = {900, 640};
    m.MinSize = {600, 400};
    m.StateKey = "main";
    m.Background = "light-dark(#f7f5f0, #1a1b26)";
    m.View = [this](ViewContext& ctx) { ViewMain(ctx); };
    auto mw = host->NewWindow(m);
    if (!mw) {
      Say("error " + mw.error().message());
      host->Quit();
      return;
    }
    main = *mw;
    main->OnClosed([h = host] { h->Quit(); });

    Rect wa = host->WorkArea();
    WindowOptions c;
    c.Title = "Quorlex capsule";
    c.Size = {46, 78};
    c.Position = Point{wa.X + wa.Width - 70, wa.Y + 18};
    c.Frameless = true;
    c.NoResize = true;
    c.AlwaysOnTop = true;
    c.SkipTaskbar = true;
    c.Transparent = true;
    c.CornerRadius = 23;
    c.NonActivating = true;
    c.StateKey = "capsule";
    c.View = [this](ViewContext& ctx) { ViewCapsule(ctx); };
    auto cw = host->NewWindow(c);
    if (!cw) {
      Say("error " + cw.error().message());
      host->Quit();
      return;
    }
    capsule = *cw;
    Say("ready");

    // Reports the main window's first frame from a watcher thread.
    std::thread([this, stats = std::dynamic_pointer_cast<FrameStats>(main), w = std::weak_ptr<Window>(main)] {
      while (stats && stats->Passes() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
      Say(fmt::format("first-frame {:.1f}", ms));
      if (exit_after_first_frame.load()) host->Quit();
    }).detach();
  }

  void Command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, name;
    in >> cmd >> name;
    auto pick = [&](const std::string& n) { return n == "capsule" ? capsule : main; };
    if (cmd == "status") {
      if (!main || !capsule) return Say("status not-ready");
      Say(fmt::format("status main={:#x} capsule={:#x} main={} capsule={}",
                      X11WindowID(*main), X11WindowID(*capsule), BoundsText(*main), BoundsText(*capsule)));
    } else if (cmd == "screenshot") {
      std::string path;
      in >> path;
      auto w = pick(name);
      auto* reader = dynamic_cast<PixelReader*>(w.get());
      if (!reader) return Say("screenshot " + name + " error: no pixels");
      reader->CaptureNextFrame([name, path](base::Result<Image> img) {
        if (!img) return Say("screenshot " + name + " error: " + img.error().message());
        if (auto ok = WritePNG(*img, path); !ok) return Say("screenshot " + name + " error: " + ok.error().message());
        Say("screenshot " + name + " ok");
      });
    } else if (cmd == "move") {
      float x = 0, y = 0;
      in >> x >> y;
      pick(name)->SetPosition({x, y});
      Say("moved");
    } else if (cmd == "show") {
      pick(name)->ShowInactive();
      Say("shown");
    } else if (cmd == "hide") {
      pick(name)->Hide();
      Say("hidden");
    } else if (cmd == "rss") {
      Say(fmt::format("rss {}", RSSKiB()));
    } else if (cmd == "relaunch") {
      host->Relaunch();
    } else if (cmd == "quit") {
      host->Quit();
    } else {
      Say("unknown " + cmd);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Demo demo;
  HostOptions options;
  options.Log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) {
      demo.rows = std::atoi(argv[++i]);
    } else if (a == "--data-dir" && i + 1 < argc) {
      options.UserDataDir = argv[++i];
    } else if (a == "--exit-after-first-frame") {
      demo.exit_after_first_frame = true;
    } else {
      std::fprintf(stderr, "usage: gui_demo [--rows N] [--data-dir DIR] [--exit-after-first-frame]\n");
      return 64;
    }
  }
  auto host = NewHost(options);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().message().c_str());
    return 1;
  }
  demo.host = host->get();
  (*host)->OnReady([&] { demo.Ready(); });
  (*host)->OnQuit([] { Say("quit-hook"); });
  // Commands are read on their own thread and handed to the UI thread.
  std::thread([h = host->get(), &demo] {
    std::string line;
    while (std::getline(std::cin, line)) {
      h->Post([&demo, line] { demo.Command(line); });
      if (line == "quit" || line == "relaunch") break;
    }
  }).detach();
  auto ok = (*host)->Run();
  if (!ok) std::fprintf(stderr, "%s\n", ok.error().message().c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  // The command reader may still wait on standard input: end without unwinding it.
  _exit(ok ? 0 : 1);
}
