#include "internal/platform/gui/fake_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace quorlex::platform::gui {
namespace {

using namespace std::chrono_literals;

TEST(FakeHostTest, WindowsRecordEverySetterCall) {
  FakeHost host;
  WindowOptions o;
  o.Title = "Quorlex";
  o.Size = {46, 78};
  o.StartHidden = true;
  o.NonActivating = true;
  // The state key is also the name by which FindWindow looks the window up.
  o.StateKey = "floater-capsule";
  auto made = host.NewWindow(o);
  ASSERT_TRUE(made);
  auto w = host.FindWindow("floater-capsule");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->Visible());
  w->ShowInactive();
  w->SetPosition({1850, 18});
  w->SetAlwaysOnTop(true);
  ASSERT_TRUE(w->SetBackground("light-dark(#f7f5f0, #1a1b26)"));
  // A refused colour returns an error, yet the call is still logged, as "SetBackground #12" below
  // shows.
  EXPECT_FALSE(w->SetBackground("#12"));
  w->SetBackdrop("hud");
  w->SetTitle("设置");
  w->Focus();
  w->Hide();
  EXPECT_EQ(w->Calls(), (std::vector<std::string>{"ShowInactive", "SetPosition 1850 18", "SetAlwaysOnTop true",
                                                   "SetBackground light-dark(#f7f5f0, #1a1b26)", "SetBackground #12",
                                                   "SetBackdrop hud", "SetTitle 设置", "Focus", "Hide"}));
  EXPECT_FALSE(w->Focused());  // a non-activating panel never takes the focus
  EXPECT_EQ(w->Bounds().X, 1850);
  // The options keep the last accepted background; the refused one left no trace here.
  EXPECT_EQ(w->Options().Background, "light-dark(#f7f5f0, #1a1b26)");

  int closed = 0;
  w->OnClosed([&] { ++closed; });
  w->Close();
  // Closing twice is allowed, and the second call must not run the handler again.
  w->Close();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(w->IsClosed());
}

TEST(FakeHostTest, BadWindowOptionsAreRefused) {
  FakeHost host;
  WindowOptions o;
  o.Backdrop = "mica";
  auto w = host.NewWindow(o);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "window options: Backdrop: unknown material \"mica\"");
  // A refused window must not stay registered with the host.
  EXPECT_TRUE(host.Windows().empty());
}

TEST(FakeHostTest, UpdatesRunOnDrainAndRedrawTheirWindow) {
  FakeHost host;
  auto w = host.NewWindow({});
  ASSERT_TRUE(w);
  auto fw = host.Windows().front();
  std::vector<int> seen;
  std::thread bg([&] {
    // Each update carries its own i, so the list shows the order of running. Only the draining
    // thread touches the list, which is why it needs no lock.
    for (int i = 0; i < 100; ++i) host.PostUpdate(*w, [&seen, i] { seen.push_back(i); });
  });
  // After the join all 100 updates are queued, so an empty list proves that posting ran none of
  // them.
  bg.join();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(host.Drain(), 100u);
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 99);
  // The fake counts one redraw per update and merges none, whereas the real host draws many
  // updates in a few passes.
  EXPECT_EQ(fw->Redraws(), 100);
}

TEST(FakeHostTest, RunAndWaitWaitsForTheTestsDrainAndFailsOnceEnded) {
  FakeHost host;
  std::vector<std::string> order;
  host.OnQuit([&] { order.push_back("quit hook"); });
  bool inline_ran = false;
  // On the test's own thread the function runs inline; waiting for a Drain there would never end.
  ASSERT_TRUE(host.RunAndWait([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);

  auto bg = std::async(std::launch::async, [&] { return host.RunAndWait([&] { order.push_back("shown"); }); });
  // Without this wait, Drain could run before the other thread has posted, find nothing and leave
  // that thread blocked.
  ASSERT_TRUE(host.WaitForPost(5s));
  host.Drain();
  EXPECT_TRUE(bg.get());

  host.End();
  auto late = std::async(std::launch::async, [&] { return host.RunAndWait([&] { order.push_back("late"); }); });
  // The time limit comes before get, which would otherwise wait without end if the call hung.
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  auto r = late.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), kLoopEnded));
  // "late" is missing: a call that fails after the end doesn't run its function either.
  EXPECT_EQ(order, (std::vector<std::string>{"shown", "quit hook"}));
}

TEST(FakeHostTest, RunDrainsUntilQuitThenRunsTheQuitHooks) {
  FakeHost host;
  std::vector<std::string> order;
  host.OnReady([&] {
    order.push_back("ready");
    auto w = host.NewWindow({});
    (*w)->OnClosed([&] { host.Post([&] { host.Quit(); }); });
    // The chain that ends the loop: this thread posts the close, the closed handler posts the
    // quit, and Run returns. The thread holds its own reference to the window, so the window
    // outlives the ready handler.
    std::thread([&host, w = *w] { host.PostUpdate(w, [w] { w->Close(); }); }).detach();
  });
  host.OnQuit([&] { order.push_back("quit"); });
  auto r = host.Run();
  ASSERT_TRUE(r);
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "quit"}));
  EXPECT_TRUE(host.QuitRequested());
  EXPECT_TRUE(host.Ended());
}

TEST(FakeHostTest, RecordsRelaunchClipboardAndAppearance) {
  FakeHost host;
  host.SetSystemDark(true);
  host.SetPreferredLanguages({"ja-JP", "en-US"});
  EXPECT_TRUE(host.Dark());
  host.SetThemeSource(ThemeSource::Light);
  // A fixed theme source wins over the system's dark setting.
  EXPECT_FALSE(host.Dark());
  host.SetThemeSource(ThemeSource::System);
  host.SetLocale("ja");
  host.RegisterLanguages({"en", "zh-Hans", "zh-Hant", "ja", "ko"});
  host.Relaunch();
  host.SetClipboard("a");
  EXPECT_EQ(host.Relaunches(), 1);
  // A relaunch also counts as a request to quit.
  EXPECT_TRUE(host.QuitRequested());
  EXPECT_EQ(host.ClipboardWrites(), std::vector<std::string>{"a"});
  EXPECT_EQ(host.Locale(), "ja");
  EXPECT_EQ(host.RegisteredLanguages().size(), 5u);
  EXPECT_EQ(host.PreferredLanguages().front(), "ja-JP");
}

TEST(FakeHostTest, DrawRunsTheViewHeadlessWithTheHostsAppearance) {
  FakeHost host;
  host.SetSystemDark(true);
  host.SetReduceTransparency(true);
  int clicks = 0;
  WindowOptions o;
  o.Size = {300, 200};
  o.View = [&](ViewContext& ctx) {
    ctx.SetTheme(ctx.DefaultTheme());
    ctx.Column([&] {
      ctx.Text(ctx.DefaultTheme().Dark ? "dark" : "light");
      ctx.Text(ctx.BackdropInForce() ? "backdrop" : "opaque");
      ctx.Text(ctx.ReduceTransparency() ? "reduced" : "full");
      ctx.Text("bar " + std::to_string(static_cast<int>(ctx.TitleBarHeight())));
      // The context is copied into the handler, so the handler doesn't depend on the reference
      // that the view was given. CopyText needs a changeable copy, hence mutable.
      ctx.Button("Copy").OnClick([&, ctx]() mutable {
        ++clicks;
        ctx.CopyText("copied");
      });
    });
  };
  ASSERT_TRUE(host.NewWindow(o));
  auto w = host.Windows().front();
  // Both values are set before Draw, because the view reads them during the pass.
  w->SetBackdropInForce(true);
  w->SetTitleBarHeight(32);
  auto probe = w->Draw();
  ASSERT_TRUE(probe) << probe.error().message();
  EXPECT_NE((*probe)->FindText("dark"), nullptr);
  EXPECT_NE((*probe)->FindText("backdrop"), nullptr);
  EXPECT_NE((*probe)->FindText("reduced"), nullptr);
  EXPECT_NE((*probe)->FindText("bar 32"), nullptr);
  EXPECT_EQ((*probe)->Root().Rect.Width, 300);
  (*probe)->Click(*(*probe)->Find("Copy"));
  // The effects of the click are checked only after a further pass.
  ASSERT_TRUE(w->Draw());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(host.ClipboardWrites(), std::vector<std::string>{"copied"});
}

}  // namespace
}  // namespace quorlex::platform::gui
