// The real host under Xvfb: the loop's economy, posting, run-and-wait
// around the end of the loop, pixels and saved window state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/files.h"
#include "internal/platform/gui/glfw_host.h"
#include "internal/platform/gui/stats.h"
#include "internal/platform/gui/window_state.h"
#include "tests/support/services.h"
#include "tests/support/temp_dir.h"

namespace quorlex::platform::gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until pred holds or the timeout passes.
template <class P>
bool Eventually(P pred, std::chrono::milliseconds timeout = 20s) {
  // The condition runs on the calling thread, possibly many times, so it must bear repeating. It
  // is tried once more after the deadline, so a success during the last sleep still counts.
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// Until the counter stops moving for a while (the settling passes after a show).
bool Settled(const std::function<uint64_t()>& counter) {
  // Samples every 20 ms and wants more than 400 ms without a change: a counter that last moved at
  // 100 ms settles shortly after 500 ms. One that keeps moving gives false after 20 s.
  auto deadline = Clock::now() + 20s;
  uint64_t last = counter();
  auto still_since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    uint64_t now = counter();
    if (now != last) {
      last = now;
      still_since = Clock::now();
    } else if (Clock::now() - still_since > 400ms) {
      return true;
    }
  }
  return false;
}

// Runs a real host with one window. The test's thread becomes the UI thread and the test's checks
// run on a second one, the driver. Members are destroyed in reverse order: the window goes first,
// then the host, then the directory holding its files.
struct Harness {
  quorlex::testing::TempDir dir;
  std::unique_ptr<Host> host;
  std::shared_ptr<Window> window;
  std::atomic<int> view_calls{0};
  std::thread::id ui_thread;

  Harness() {
    HostOptions o;
    o.UserDataDir = dir.path();
    auto h = NewHost(o);
    EXPECT_TRUE(h);
    host = std::move(*h);
  }
  // Null until the window exists, which is why Run tests it before the first use.
  FrameStats* Stats() const { return dynamic_cast<FrameStats*>(window.get()); }
  // From the driver thread: until the window stands at (x, y).
  bool MovedTo(float x, float y) {
    // Bounds are read on the UI thread. Polling from that thread itself would hold up the very
    // events that move the window.
    return Eventually([&] {
      Rect b;
      (void)host->RunAndWait([&] { b = window->Bounds(); });
      return b.X == x && b.Y == y;
    });
  }
  // From the driver thread: the pixels of the next frame.
  base::Result<Image> Capture() {
    auto* reader = dynamic_cast<PixelReader*>(window.get());
    if (!reader) return base::Fail("no pixels");
    // Shared with the callback, so a frame that comes after the time limit below still finds a
    // live promise.
    auto shot = std::make_shared<std::promise<base::Result<Image>>>();
    auto f = shot->get_future();
    auto r = host->RunAndWait([&] { reader->CaptureNextFrame([shot](base::Result<Image> img) { shot->set_value(img); }); });
    if (!r) return base::Fail(r.error());
    if (f.wait_for(20s) != std::future_status::ready) return base::Fail("no frame came");
    return f.get();
  }
  LoopStats* Loop() const { return dynamic_cast<LoopStats*>(host.get()); }
  // Runs the loop on this thread while driver runs on another.
  void Run(WindowOptions o, std::function<void()> driver) {
    // Used only when the test brings no view of its own; view_calls therefore stays at zero with a
    // custom view.
    if (!o.View) o.View = [this](ViewContext& ctx) {
      ++view_calls;
      ctx.Text("Hello");
    };
    // The window is created on the UI thread, once the loop is ready. A failed ASSERT leaves only
    // this handler; the driver then finds no window and reports that.
    host->OnReady([this, o] {
      ui_thread = std::this_thread::get_id();
      auto w = host->NewWindow(o);
      ASSERT_TRUE(w) << w.error().message();
      window = *w;
    });
    std::thread t([&] {
      // The driver starts only after the first pass, so tests can use the window and its counters
      // at once.
      if (Eventually([&] { return window && Stats() && Stats()->Passes() > 0; })) driver();
      else ADD_FAILURE() << "the window never drew";
      // Reached in every case, since a failed ASSERT in the driver returns from the driver alone.
      // Without the quit, Run below would never return.
      host->Quit();
    });
    auto r = host->Run();
    // The thread refers to this call's parameters, so it must end before the function does.
    t.join();
    EXPECT_TRUE(r) << r.error().message();
  }
};

TEST(HostX11Test, AThousandUpdatesFromAnotherThreadNeverBlockAndCoalesce) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  std::atomic<int> applied{0};
  h.Run({}, [&] {
    ASSERT_TRUE(Settled([&] { return h.Stats()->Passes(); }));
    // Starting values are taken after the window has settled, so the passes that follow its
    // showing aren't counted as the updates' doing.
    uint64_t passes = h.Stats()->Passes();
    uint64_t loops = h.Loop()->LoopIterations();
    // The UI thread is held busy while the updates are posted.
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    h.host->Post([&] {
      std::unique_lock lock(mu);
      cv.wait_for(lock, 30s, [&] { return release; });
    });
    // Posting has a thread of its own, so if it blocks, the 10 s limit turns that into a failure
    // instead of hanging the driver.
    auto poster = std::async(std::launch::async, [&] {
      for (int i = 0; i < 1000; ++i) h.host->PostUpdate(h.window, [&] { applied++; });
    });
    bool posted = poster.wait_for(10s) == std::future_status::ready;
    EXPECT_EQ(applied.load(), 0);  // still held busy: nothing ran inline
    {
      // The flag changes under the lock; otherwise the UI thread could check it, miss the notice
      // and then sleep on until its time limit.
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    // Checked only after the release, so a failure doesn't leave the UI thread waiting for a flag
    // that was never set.
    ASSERT_TRUE(posted) << "posting waited for the busy UI thread";
    ASSERT_TRUE(Eventually([&] { return applied.load() == 1000; }));
    ASSERT_TRUE(Settled([&] { return h.Stats()->Passes(); }));
    uint64_t drawn = h.Stats()->Passes() - passes;
    uint64_t woke = h.Loop()->LoopIterations() - loops;
    EXPECT_GE(drawn, 1u);
    EXPECT_LE(drawn, woke);   // at most one pass per loop iteration
    EXPECT_LE(drawn, 10u);    // not one per update
  });
}

TEST(HostX11Test, AnIdleLoopSleeps) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  h.Run({}, [&] {
    // Settles on loop iterations rather than passes, because the loop can wake without drawing
    // anything.
    ASSERT_TRUE(Settled([&] { return h.Loop()->LoopIterations(); }));
    uint64_t passes = h.Stats()->Passes();
    uint64_t loops = h.Loop()->LoopIterations();
    int views = h.view_calls.load();
    std::this_thread::sleep_for(2s);  // the observation window itself
    EXPECT_EQ(h.Stats()->Passes(), passes);
    // Not a single iteration in two seconds: the loop waits for events and neither polls nor runs
    // on a timer.
    EXPECT_EQ(h.Loop()->LoopIterations(), loops);
    EXPECT_EQ(h.view_calls.load(), views);
    // Redraw requests made while the UI thread is busy come to one pass.
    std::promise<void> release;
    // A shared future can be copied along with the posted function, which a plain future can't.
    h.host->Post([f = release.get_future().share()] { f.wait_for(30s); });
    for (int i = 0; i < 50; ++i) h.window->RequestRedraw();
    release.set_value();
    ASSERT_TRUE(Eventually([&] { return h.Stats()->Passes() > passes; }));
    ASSERT_TRUE(Settled([&] { return h.Stats()->Passes(); }));
    // Exactly one pass for 50 requests; a second would mean that requests made before a frame
    // weren't merged.
    EXPECT_EQ(h.Stats()->Passes(), passes + 1);
  });
}

TEST(HostX11Test, RunAndWaitRunsOnTheUIThreadAndFailsFastOnceTheLoopEnded) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  std::future<base::Result<void>> late;
  bool hook_saw_result = false;
  h.host->OnQuit([&] {
    // As a shutdown waits for a task that wants the UI thread.
    late = std::async(std::launch::async, [&] { return h.host->RunAndWait([] {}); });
    // The UI thread is inside this hook. If the call queued its work and waited for it, both
    // threads would wait for each other, and the limit turns that into a failed check.
    hook_saw_result = late.wait_for(10s) == std::future_status::ready;
  });
  h.Run({}, [&] {
    std::thread::id ran_on;
    auto r = h.host->RunAndWait([&] {
      ran_on = std::this_thread::get_id();
      bool nested = false;
      EXPECT_TRUE(h.host->RunAndWait([&] { nested = true; }));  // inline on the UI thread
      EXPECT_TRUE(nested);
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(ran_on, h.ui_thread);
  });
  // Stops here if the call hung, since the get below has no time limit.
  ASSERT_TRUE(hook_saw_result);
  auto r = late.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), kLoopEnded));
}

TEST(HostX11Test, TheQuitHookRunsAfterThePositionsAreSaved) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  WindowOptions o;
  o.StateKey = "main";
  o.Size = {400, 300};
  std::optional<Rect> saved_when_hook_ran;
  Rect bounds;
  h.host->OnQuit([&] {
    // A separate store reads the file, so the hook sees only what has already been written to
    // disk.
    WindowStateStore store(base::JoinPath(h.dir.path(), "window-state.json"));
    if (store.Load()) saved_when_hook_ran = store.Get("main");
    bounds = h.window->Bounds();
  });
  h.Run(o, [&] {
    ASSERT_TRUE(h.host->RunAndWait([&] { h.window->SetPosition({210, 130}); }));
    // The move takes effect later than the call, so the driver waits for it before the loop is
    // allowed to end.
    ASSERT_TRUE(h.MovedTo(210, 130));
  });
  ASSERT_TRUE(saved_when_hook_ran);
  EXPECT_EQ(*saved_when_hook_ran, bounds);
  EXPECT_EQ(saved_when_hook_ran->X, 210);
}

TEST(HostX11Test, ThemeSourceDecidesTheAppearanceViewsSee) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  std::atomic<int> dark_passes{0}, light_passes{0};
  WindowOptions o;
  // Each pass adds to one of the two counters, so they tell which appearance the view was given.
  o.View = [&](ViewContext& ctx) { (ctx.DefaultTheme().Dark ? dark_passes : light_passes)++; };
  h.Run(o, [&] {
    ASSERT_TRUE(h.host->RunAndWait([&] { h.host->SetThemeSource(ThemeSource::Dark); }));
    ASSERT_TRUE(Eventually([&] { return dark_passes.load() > 0; }));
    // Passes before the switch to dark may have been light, so the wait below asks for more than
    // this count, not merely for more than zero.
    int light = light_passes.load();
    ASSERT_TRUE(h.host->RunAndWait([&] { h.host->SetThemeSource(ThemeSource::Light); }));
    ASSERT_TRUE(Eventually([&] { return light_passes.load() > light; }));
  });
}

TEST(HostX11Test, PixelsOfAFrameAreReadTopDown) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  WindowOptions o;
  o.Size = {200, 100};
  o.Background = "#ffffff";
  o.View = [](ViewContext& ctx) {
    ctx.Box().Width(50).Height(20).Background(Color::RGBA(0, 0, 0));
  };
  h.Run(o, [&] {
    auto img = h.Capture();
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->Width, 200);
    ASSERT_EQ(img->Height, 100);
    auto px = [&](int x, int y) { return &img->RGBA[(static_cast<size_t>(y) * 200 + x) * 4]; };
    EXPECT_EQ(px(10, 10)[0], 0);     // the box at the top left
    EXPECT_EQ(px(150, 80)[0], 255);  // the white background elsewhere
    // This tells the row order apart: read from the bottom up, the 20-high box would fill rows 80
    // to 99 and this pixel would be black.
    EXPECT_EQ(px(10, 80)[0], 255);
  });
}

TEST(HostX11Test, PaintingFillsRadiiGradientsAndSideBorders) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  WindowOptions o;
  o.Size = {200, 120};
  o.Background = "#ffffff";
  const Color black = Color::RGBA(0, 0, 0);
  o.View = [&](ViewContext& ctx) {
    ctx.Box([&] {
      // Only the first radius is set. Pixel (2, 2) lies about 24.7 from the arc's centre at (20,
      // 20), outside the radius of 20, so it must stay white.
      ctx.Box().Width(100).Height(60).Background(black).Radius(Radii{20, 0, 0, 0}).Absolute({.Top = 0.0f, .Left = 0.0f});
      ctx.Box().Width(100).Height(60).Gradient(90, Color::RGBA(255, 0, 0), Color::RGBA(0, 0, 255))
          .Absolute({.Top = 0.0f, .Left = 100.0f});
      // The third edge is the bottom one: the box ends at 120, so its border covers rows 116 to
      // 119, and row 118 is probed.
      ctx.Box().Width(100).Height(60).Border(Edges{0, 0, 4, 0}, black).Absolute({.Top = 60.0f, .Left = 0.0f});
      // A radius of half the width turns the 40-unit square into a circle around (160, 90). The
      // corner pixel (142, 72) lies about 24.7 from there, beyond the radius of 20.
      ctx.Paint([&](Painter& p, const Rect& r) { p.FillRect(r, p.TextColor(), Radii::All(r.Width / 2)); })
          .Width(40).Height(40).TextColor(Color::RGBA(0, 160, 0)).Absolute({.Top = 70.0f, .Left = 140.0f});
    }).Fill();
  };
  h.Run(o, [&] {
    auto img = h.Capture();
    ASSERT_TRUE(img) << img.error().message();
    auto px = [&](int x, int y) { return &img->RGBA[(static_cast<size_t>(y) * img->Width + x) * 4]; };
    EXPECT_EQ(px(2, 2)[0], 255);    // the rounded top-left corner shows the background
    EXPECT_EQ(px(97, 2)[0], 0);     // the square corners do not
    EXPECT_EQ(px(2, 57)[0], 0);
    // The probes sit 2 units inside each end, where a little of the other colour is already mixed
    // in; hence limits rather than exact values.
    EXPECT_GT(px(102, 30)[0], 200);  // the gradient starts red on the left...
    EXPECT_LT(px(102, 30)[2], 60);
    EXPECT_GT(px(197, 30)[2], 200);  // ...and ends blue on the right
    EXPECT_LT(px(197, 30)[0], 60);
    EXPECT_EQ(px(50, 118)[0], 0);    // only the bottom border is drawn
    EXPECT_EQ(px(50, 61)[0], 255);
    EXPECT_EQ(px(1, 90)[0], 255);
    EXPECT_EQ(px(160, 90)[1], 160);  // the painter draws in the element's text colour
    EXPECT_EQ(px(160, 90)[0], 0);
    EXPECT_EQ(px(142, 72)[1], 255);  // outside the circle
  });
}

TEST(HostX11Test, AClosedWindowSavesItsPlaceAtOnce) {
  QUORLEX_REQUIRE_X11();
  Harness h;
  WindowOptions o;
  o.StateKey = "settings";
  o.Size = {320, 240};
  int closed = 0;
  h.Run(o, [&] {
    ASSERT_TRUE(h.host->RunAndWait([&] {
      h.window->OnClosed([&] { ++closed; });
      h.window->SetPosition({123, 77});
    }));
    // The window must have arrived before it is closed, or the place saved could be the old one.
    ASSERT_TRUE(h.MovedTo(123, 77));
    ASSERT_TRUE(h.host->RunAndWait([&] { h.window->Close(); }));
    WindowStateStore store(base::JoinPath(h.dir.path(), "window-state.json"));
    // Each try loads the file again, so a write that comes shortly after the close is still found
    // while the loop keeps running.
    ASSERT_TRUE(Eventually([&] { return store.Load() && store.Get("settings").has_value(); }));
    EXPECT_EQ(*store.Get("settings"), (Rect{123, 77, 320, 240}));
    EXPECT_EQ(closed, 1);
    // Closing the window must not end the loop. If it did, the call below would fail without
    // running its function and this would stay false.
    bool is_closed = false;
    (void)h.host->RunAndWait([&] { is_closed = h.window->IsClosed(); });
    EXPECT_TRUE(is_closed);
  });
}

}  // namespace
}  // namespace quorlex::platform::gui
