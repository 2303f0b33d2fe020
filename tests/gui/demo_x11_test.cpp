// The demo program under Xvfb with openbox and xcompmgr: window manager
// hints, a click that leaves the focus where it was, transparent corners,
// CJK glyphs on screen, and window state across a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "stb_image.h"
#include "tests/gui/child.h"
#include "tests/support/services.h"
#include "tests/support/temp_dir.h"

namespace quorlex::platform::gui {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::RunCapture;

// The defaulted comparison covers all four fields, so one expectation checks position and size
// together.
struct Bounds {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Bounds&) const = default;
};

struct Status {
  unsigned long main = 0, capsule = 0;
  Bounds main_bounds, capsule_bounds;
};

// Reads "x,y,w,h" as the demo prints it. A field that sscanf can't read keeps its zero, so
// "510,220" gives {510, 220, 0, 0}.
Bounds ParseBounds(const std::string& s) {
  Bounds b;
  std::sscanf(s.c_str(), "%d,%d,%d,%d", &b.x, &b.y, &b.w, &b.h);
  return b;
}

// "status main=0x600007 capsule=0x600032 main=510,220,900,640 capsule=1850,18,46,78"
std::optional<Status> ReadStatus(Child& demo) {
  // The demo answers from its UI thread, so the reply shows the state after the commands sent
  // before this one.
  demo.Send("status");
  auto line = demo.WaitFor("status ", 10s);
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  std::string word, ids[2], rects[2];
  in >> word >> ids[0] >> ids[1] >> rects[0] >> rects[1];
  Status s;
  // The cuts drop "main=" (5 characters) and "capsule=" (8). "main=0x600007" leaves "0x600007",
  // and base 16 accepts the 0x prefix.
  s.main = std::strtoul(ids[0].substr(5).c_str(), nullptr, 16);
  s.capsule = std::strtoul(ids[1].substr(8).c_str(), nullptr, 16);
  s.main_bounds = ParseBounds(rects[0].substr(5));
  s.capsule_bounds = ParseBounds(rects[1].substr(8));
  // No X window has the id 0, and strtoul also gives 0 for text without digits, so one check
  // covers both.
  if (!s.main || !s.capsule) return std::nullopt;
  return s;
}

// An image as four bytes per pixel, rows from the top. The accessor checks no range: in a 46-wide
// image, pixel (3, 2) starts at byte (2 * 46 + 3) * 4 = 380.
struct Png {
  int w = 0, h = 0;
  // stb_image allocates with malloc by default, hence free as the deleter.
  std::unique_ptr<unsigned char, void (*)(void*)> px{nullptr, free};
  const unsigned char* at(int x, int y) const { return px.get() + (static_cast<size_t>(y) * w + x) * 4; }
};

// The demo replies "ok" only after WritePNG has succeeded, so the file is complete when it is
// loaded here. The path must hold no spaces, because the demo reads it as a single word.
std::optional<Png> Screenshot(Child& demo, const std::string& window, const std::string& path) {
  demo.Send("screenshot " + window + " " + path);
  auto line = demo.WaitFor("screenshot " + window, 20s);
  if (!line || line->find(" ok") == std::string::npos) return std::nullopt;
  Png p;
  int n = 0;
  // Asking for 4 channels gives RGBA whatever the file holds, which the pixel accessor depends on;
  // n only receives the file's own count.
  p.px.reset(stbi_load(path.c_str(), &p.w, &p.h, &n, 4));
  if (!p.px) return std::nullopt;
  return p;
}

// GoogleTest builds a new fixture for each test, so every test begins with its own data directory,
// while two starts within one test share it and with it the saved window state.
class DemoX11Test : public ::testing::Test {
 protected:
  // Returns once the main window has drawn, so that screenshots and clicks meet a live window. A
  // missed event is recorded as a failure, but the child is returned all the same.
  std::unique_ptr<Child> Start() {
    auto demo = std::make_unique<Child>(std::vector<std::string>{
        quorlex::testing::BinPath("gui_demo"), "--rows", "60", "--data-dir", dir_.path()});
    EXPECT_TRUE(demo->WaitFor("ready", 30s)) << "the demo did not start";
    EXPECT_TRUE(demo->WaitFor("first-frame", 30s));
    return demo;
  }
  void Stop(std::unique_ptr<Child>& demo) {
    // The demo exits with 0 only if its loop ended without an error, so this also checks the
    // shutdown.
    demo->Send("quit");
    EXPECT_EQ(demo->Wait(20s), 0);
  }
  std::string Path(const char* name) const { return dir_.Join(name); }

  quorlex::testing::TempDir dir_;
};

TEST_F(DemoX11Test, TheCapsuleStaysOnTopAndOutOfTheTaskbar) {
  QUORLEX_REQUIRE_X11();
  auto demo = Start();
  auto st = ReadStatus(*demo);
  ASSERT_TRUE(st);
  std::string state = RunCapture({"xprop", "-id", std::to_string(st->capsule), "_NET_WM_STATE"});
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  // The demo asks only for SkipTaskbar; the pager hint is expected to come along with it.
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << state;
  std::string main_state = RunCapture({"xprop", "-id", std::to_string(st->main), "_NET_WM_STATE"});
  // The counterpart: an ordinary window must not carry the hint.
  EXPECT_EQ(main_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << main_state;
  // A hidden capsule shown again keeps its states.
  demo->Send("hide capsule");
  ASSERT_TRUE(demo->WaitFor("hidden", 10s));
  demo->Send("show capsule");
  ASSERT_TRUE(demo->WaitFor("shown", 10s));
  bool kept = false;
  // "shown" is sent as soon as the show call returns, while the window manager sets the states in
  // its own time. The loop therefore asks up to 200 times, 20 ms apart.
  for (int i = 0; i < 200 && !kept; ++i) {
    state = RunCapture({"xprop", "-id", std::to_string(st->capsule), "_NET_WM_STATE"});
    kept = state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
           state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
    if (!kept) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(kept) << state;
  Stop(demo);
}

TEST_F(DemoX11Test, AClickOnTheCapsuleRunsItsHandlerAndTheFocusStays) {
  QUORLEX_REQUIRE_X11();
  auto demo = Start();
  auto st = ReadStatus(*demo);
  ASSERT_TRUE(st);
  std::string main_id = std::to_string(st->main);
  // The main window must hold the focus before the click, or the later check that the focus stayed
  // would prove nothing.
  RunCapture({"xdotool", "windowactivate", "--sync", main_id});
  auto focused = [&] { return base::TrimSpace(RunCapture({"xdotool", "getwindowfocus"})); };
  bool main_focused = false;
  for (int i = 0; i < 200 && !main_focused; ++i) {
    main_focused = focused() == main_id;
    if (!main_focused) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(main_focused) << focused();

  // The dot button sits at the capsule's top: 10 below its edge, 28 high.
  int x = st->capsule_bounds.x + st->capsule_bounds.w / 2;
  // The padding above the button plus half its height: for a capsule at y = 18 this is 18 + 10 +
  // 14 = 42, the button's middle.
  int y = st->capsule_bounds.y + 10 + 14;
  bool clicked = false;
  for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {  // a lost click is retried, never assumed
    RunCapture({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    RunCapture({"xdotool", "click", "1"});
    clicked = demo->WaitFor("capsule-click", 5s).has_value();
  }
  EXPECT_TRUE(clicked);
  // Two views of the same question: the X input focus here, and below the window that the window
  // manager calls active.
  EXPECT_EQ(focused(), main_id);
  std::string active = RunCapture({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
  char hex[32];
  // xprop prints ids in hexadecimal with a prefix, so 6291463 must be searched for as "0x600007".
  std::snprintf(hex, sizeof hex, "%#lx", st->main);
  EXPECT_NE(active.find(hex), std::string::npos) << active;
  Stop(demo);
}

TEST_F(DemoX11Test, DraggingTheCapsuleBodyMovesIt) {
  QUORLEX_REQUIRE_X11();
  auto demo = Start();
  auto st = ReadStatus(*demo);
  ASSERT_TRUE(st);
  Bounds from = st->capsule_bounds;
  // Below the dot button: the body, a drag region.
  RunCapture({"xdotool", "mousemove", "--sync", std::to_string(from.x + from.w / 2), std::to_string(from.y + 62)});
  RunCapture({"xdotool", "mousedown", "1"});
  // Five steps of 40 left and 20 down add up to (-200, +100), the offset expected below. The way
  // goes left because the capsule starts near the right edge of the work area.
  for (int step = 1; step <= 5; ++step) {
    RunCapture({"xdotool", "mousemove", "--sync", std::to_string(from.x + from.w / 2 - 40 * step),
                std::to_string(from.y + 62 + 20 * step)});
  }
  bool moved = false;
  Bounds now;
  // The mouse button stays down while the position is polled, so the demo must keep answering
  // commands during a drag.
  for (int i = 0; i < 250 && !moved; ++i) {
    auto s = ReadStatus(*demo);
    // A reply that fails to parse leaves the last known place in now, which the failure message
    // prints.
    if (s) now = s->capsule_bounds;
    moved = now.x == from.x - 200 && now.y == from.y + 100;
    if (!moved) std::this_thread::sleep_for(20ms);
  }
  RunCapture({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(moved) << now.x << "," << now.y << " from " << from.x << "," << from.y;
  // That an event stays away can only be seen by waiting, so this costs the full half second when
  // the test passes.
  EXPECT_FALSE(demo->WaitFor("capsule-click", 500ms));  // a drag is not a click
  Stop(demo);
}

TEST_F(DemoX11Test, TheCapsuleHasTransparentCornersAndCJKTextIsDrawn) {
  QUORLEX_REQUIRE_X11();
  auto demo = Start();
  auto capsule = Screenshot(*demo, "capsule", Path("capsule.png"));
  ASSERT_TRUE(capsule);
  // The image must match the window's size in units exactly, because the pixel positions below are
  // counted at a scale of one.
  ASSERT_EQ(capsule->w, 46);
  ASSERT_EQ(capsule->h, 78);
  // Besides the outermost corners, (3, 3) is probed: its centre lies about 27.6 from the arc's
  // centre at (23, 23), outside the radius of 23.
  for (auto [x, y] : {std::pair{0, 0}, {45, 0}, {0, 77}, {45, 77}, {3, 3}}) {
    EXPECT_EQ(capsule->at(x, y)[3], 0) << x << "," << y;
  }
  // Row 45 lies in the gap between the button, which ends at 38, and the bars, which begin near
  // 48. The body's alpha there is 240.
  EXPECT_GE(capsule->at(23, 45)[3], 200);  // the body
  // The dot is centred at half the width, 23, and at 10 + 14 = 24 down. Its colour has red 255 and
  // green 69, well clear of both limits.
  EXPECT_GT(capsule->at(23, 24)[0], 200);  // the red dot
  EXPECT_LT(capsule->at(23, 24)[1], 120);

  auto main = Screenshot(*demo, "main", Path("main.png"));
  ASSERT_TRUE(main);
  // Three samples at 28 units below the 52-high toolbar: Chinese, Japanese, Korean.
  const unsigned char* bg = main->at(main->w - 5, 52 + 70);
  for (int i = 0; i < 3; ++i) {
    // The lines start at 60, 104 and 148, the demo's own layout of 8 + 44 * i below the toolbar.
    int top = 52 + 8 + 44 * i, ink = 0;
    for (int y = top; y < top + 36; ++y) {
      for (int x = 20; x < 420 && x < main->w; ++x) {
        const unsigned char* p = main->at(x, y);
        // The three channel differences can add up to 765; asking for more than 200 leaves out the
        // faint edges of smoothed glyphs.
        if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 200) ++ink;
      }
    }
    // A line of fallback question marks would leave a small fraction of this.
    EXPECT_GT(ink, 1500) << "sample " << i;
  }
  Stop(demo);
}

TEST_F(DemoX11Test, PositionAndSizeComeBackAfterARestart) {
  QUORLEX_REQUIRE_X11();
  Bounds wanted;
  {
    auto demo = Start();
    auto st = ReadStatus(*demo);
    ASSERT_TRUE(st);
    // The move goes through the program and the resize comes from outside, so the saved state must
    // reflect both kinds of change.
    demo->Send("move main 300 200");
    ASSERT_TRUE(demo->WaitFor("moved", 10s));
    RunCapture({"xdotool", "windowsize", "--sync", std::to_string(st->main), "1000", "700"});
    bool done = false;
    for (int i = 0; i < 250 && !done; ++i) {
      auto now = ReadStatus(*demo);
      // Both changes reach the window through the window manager, so position and size are polled
      // until they match together.
      done = now && now->main_bounds == Bounds{300, 200, 1000, 700};
      if (!done) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(done) << "the window did not move";
    wanted = ReadStatus(*demo)->main_bounds;
    Stop(demo);
  }
  // The first demo has exited by now, and the second gets the same data directory, where it finds
  // the saved state.
  auto demo = Start();
  auto st = ReadStatus(*demo);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->main_bounds, wanted);
  Stop(demo);
}

TEST_F(DemoX11Test, RelaunchRunsTheQuitHookThenStartsAgainWithoutArguments) {
  QUORLEX_REQUIRE_X11();
  // Without arguments the program keeps its state in the XDG config home.
  std::string old = base::Getenv("XDG_CONFIG_HOME");
  // Set before the start, because a process takes its environment when it is created. The first
  // run is steered by --data-dir; the relaunched one has only this variable.
  setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  auto demo = Start();
  demo->Send("relaunch");
  EXPECT_TRUE(demo->WaitFor("quit-hook", 20s));
  EXPECT_TRUE(demo->WaitFor("ready", 30s)) << "the program did not come back";
  auto st = ReadStatus(*demo);
  EXPECT_TRUE(st);
  Stop(demo);
  // The Quorlex subfolder shows that the second run used the config home: with a data directory
  // given, the state file lies directly in it.
  EXPECT_TRUE(base::Exists(dir_.Join("Quorlex/window-state.json")));
  // An empty old value is taken as unset. The checks above use EXPECT, which doesn't leave the
  // test, so a failure still gets as far as this restore.
  if (old.empty()) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", old.c_str(), 1);
  }
}

}  // namespace
}  // namespace quorlex::platform::gui
