// A Host for application tests without a display.
//
// - The UI queue is manual: posted functions wait until the test calls Drain
//   (or Run, which drains until Quit). The thread that made the FakeHost is
//   its UI thread (Run rebinds it to the caller), so RunAndWait there runs
//   inline; from another thread it waits for the test's Drain. End finishes
//   the loop as the real host does: the queue closes (waiters fail with
//   kLoopEnded), then the quit hooks run.
// - Windows record every setter call ("Show", "SetTitle Quorlex",
//   "SetAlwaysOnTop true", ...) and count redraw requests; Draw runs one pass
//   of the window's view headless through a Probe.
// - Work area, dark appearance, reduce-transparency, preferred languages and
//   folders are injected; clipboard writes, relaunches and quits are recorded.
//
// Threading: as the Host contract; the recorded state is read on the UI
// thread (Redraws may be read anywhere).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/gui/detail/ui_queue.h"
#include "internal/platform/gui/host.h"
#include "internal/platform/gui/probe.h"

namespace quorlex::platform::gui {

class FakeHost;

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeHost* host, WindowOptions options);

  void Show() override;
  void ShowInactive() override;
  void Hide() override;
  void Focus() override;
  void Close() override;
  void SetTitle(std::string_view title) override;
  void SetPosition(Point p) override;
  void SetAlwaysOnTop(bool on) override;
  base::Result<void> SetBackground(std::string_view background) override;
  void SetBackdrop(std::string_view material) override;
  void OnClosed(std::function<void()> handler) override;

  const WindowOptions& Options() const override { return options_; }
  Rect Bounds() const override { return bounds_; }
  bool Visible() const override { return visible_; }
  bool IsClosed() const override { return closed_; }
  float TitleBarHeight() const override { return title_bar_height_; }
  float TitleBarInsetLeft() const override { return 0; }
  float TitleBarInsetRight() const override { return 0; }
  bool BackdropInForce() const override { return backdrop_in_force_; }
  void RequestRedraw() override { redraws_.fetch_add(1); }

  // Recorded.
  const std::vector<std::string>& Calls() const { return calls_; }
  bool Focused() const { return focused_; }
  int Redraws() const { return redraws_.load(); }
  void ResetRedraws() { redraws_.store(0); }

  // Injected.
  void SetTitleBarHeight(float h) { title_bar_height_ = h; }
  void SetBackdropInForce(bool on) { backdrop_in_force_ = on; }
  void SetSize(Size s) { bounds_.Width = s.Width, bounds_.Height = s.Height; }

  // One pass of the view, headless; the probe stays for input and later passes.
  base::Result<Probe*> Draw();

 private:
  void Record(std::string call) { calls_.push_back(std::move(call)); }

  FakeHost* host_;
  WindowOptions options_;
  Rect bounds_;
  bool visible_ = false;
  bool focused_ = false;
  bool closed_ = false;
  float title_bar_height_ = 0;
  bool backdrop_in_force_ = false;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> closed_handlers_;
  std::atomic<int> redraws_{0};
  std::unique_ptr<Probe> probe_;
};

class FakeHost final : public Host {
 public:
  FakeHost();

  void OnReady(std::function<void()> hook) override;
  void OnQuit(std::function<void()> hook) override;
  // Runs the ready hooks, then drains until Quit, then ends.
  base::Result<void> Run() override;
  void Quit() override;
  void Relaunch() override;
  std::string Version() const override { return version_; }
  base::Result<std::string> UserDataDir() const override;
  base::Result<std::string> ResourcesDir() const override { return resources_dir_; }
  std::vector<std::string> PreferredLanguages() const override { return languages_; }
  void RegisterLanguages(std::vector<std::string> languages) override { registered_ = std::move(languages); }
  void SetLocale(std::string_view lang) override { locale_ = lang; }

  void Post(std::function<void()> fn) override;
  void PostUpdate(const std::shared_ptr<Window>& window, std::function<void()> fn) override;
  base::Result<void> RunAndWait(std::function<void()> fn) override;
  bool OnUIThread() const override { return queue_.OnUIThread(); }

  base::Result<std::shared_ptr<Window>> NewWindow(WindowOptions options) override;
  Rect WorkArea() const override { return work_area_; }

  void SetThemeSource(ThemeSource source) override { theme_source_ = source; }
  ThemeSource GetThemeSource() const override { return theme_source_; }
  bool SystemDark() const override { return system_dark_; }
  bool ReduceTransparency() const override { return reduce_transparency_; }
  void SetClipboard(std::string_view text) override { clipboard_.emplace_back(text); }

  // The manual loop.
  void Ready();            // runs the ready hooks once
  size_t Drain();          // runs what is queued, and what that posts, until nothing is left
  size_t Pending() const { return queue_.Pending(); }
  bool WaitForPost(base::Duration timeout);  // until something is queued
  void End();              // closes the queue, then runs the quit hooks

  // Injected.
  void SetWorkArea(Rect r) { work_area_ = r; }
  void SetSystemDark(bool dark) { system_dark_ = dark; }
  void SetReduceTransparency(bool on) { reduce_transparency_ = on; }
  void SetPreferredLanguages(std::vector<std::string> l) { languages_ = std::move(l); }
  void SetUserDataDir(std::string dir) { user_data_dir_ = std::move(dir); }
  void SetResourcesDir(std::string dir) { resources_dir_ = std::move(dir); }
  void SetVersion(std::string v) { version_ = std::move(v); }

  // Recorded.
  const std::vector<std::shared_ptr<FakeWindow>>& Windows() const { return windows_; }
  std::shared_ptr<FakeWindow> FindWindow(std::string_view title_or_state_key) const;
  const std::vector<std::string>& ClipboardWrites() const { return clipboard_; }
  bool QuitRequested() const { return quit_.load(); }
  int Relaunches() const { return relaunches_.load(); }
  bool Ended() const { return ended_; }
  const std::string& Locale() const { return locale_; }
  const std::vector<std::string>& RegisteredLanguages() const { return registered_; }

 private:
  void Wake();

  detail::UIQueue queue_;
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  uint64_t wakes_ = 0;

  std::vector<std::function<void()>> ready_hooks_, quit_hooks_;
  bool ready_ = false;
  bool ended_ = false;
  std::atomic<bool> quit_{false};
  std::atomic<int> relaunches_{0};
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  Rect work_area_{0, 0, 1920, 1050};
  bool system_dark_ = false;
  bool reduce_transparency_ = false;
  ThemeSource theme_source_ = ThemeSource::System;
  std::vector<std::string> languages_{"en-US"};
  std::vector<std::string> registered_;
  std::string locale_;
  std::string user_data_dir_ = "/tmp/quorlex-fake-host/Quorlex";
  std::string resources_dir_ = "/tmp/quorlex-fake-host/resources";
  std::string version_ = "0.0.0-test";
  std::vector<std::string> clipboard_;
};

}  // namespace quorlex::platform::gui
