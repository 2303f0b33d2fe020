// The GLFW host's window and loop state (private to the host's sources).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/base/clock.h"
#include "internal/platform/gui/color.h"
#include "internal/platform/gui/detail/surface.h"
#include "internal/platform/gui/detail/ui_queue.h"
#include "internal/platform/gui/glfw_host.h"
#include "internal/platform/gui/window_state.h"
#include "internal/platform/gui/host.h"
#include "internal/platform/gui/stats.h"

// Declared only by name, which keeps the GLFW and ImGui headers out of this one.
struct GLFWwindow;
struct ImFontAtlas;

namespace quorlex::platform::gui::detail {

// What windows and other threads share with the loop; outlives the host when
// windows are kept longer.
struct LoopShared {
  // The callback holds this, so the object must stay at its address; the host creates it in a
  // shared_ptr and hands that around.
  LoopShared() : queue([this] { Wake(); }) {}
  void Wake();
  void SetAlive(bool alive);

  UIQueue queue;
  std::mutex mu;
  // A plain bool, unlike the two atomics below, so threads that share it need mu.
  bool alive = false;  // glfwPostEmptyEvent may be called
  std::atomic<bool> quit{false};
  std::atomic<bool> relaunch{false};
};

class GlfwHost;

// One window as the loop sees it and as callers see it. It has no GLFW window until Create, and
// closing is separate from destroying: a closed window can still hold its resources until Destroy
// releases them.
class GlfwWindow final : public Window, public PixelReader, public FrameStats {
 public:
  GlfwWindow(GlfwHost* host, std::shared_ptr<LoopShared> shared, WindowOptions options, BackgroundColor bg);
  ~GlfwWindow() override;

  base::Result<void> Create(GLFWwindow* share, const std::optional<Rect>& saved);
  void Destroy();  // releases GLFW, GL and ImGui resources; UI thread

  // The loop's side of the window: whether a pass is due, when to wake for the next one, and the
  // pass itself.
  bool NeedsPass(base::TimePoint now) const;
  // True while passes are still owed, even if nothing new has asked for one.
  bool Settling() const { return frames_left_ > 0; }
  std::optional<base::TimePoint> NextWake() const;
  void Pass(base::TimePoint now);
  // Null while there is no GLFW window.
  GLFWwindow* Handle() const { return gl_; }
  // Closed but not yet released. It turns false once gl_ is null, so the same window is not picked
  // for destruction twice.
  bool PendingDestroy() const { return closed_ && gl_ != nullptr; }
  void Input();  // an input event: draw a few passes
  void FollowDrag(double x, double y);

  // Window.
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
  Rect Bounds() const override;
  bool Visible() const override { return visible_; }
  bool IsClosed() const override { return closed_; }
  // This window reports no title bar of its own, so layouts have no height or side insets to keep
  // free.
  float TitleBarHeight() const override { return 0; }
  float TitleBarInsetLeft() const override { return 0; }
  float TitleBarInsetRight() const override { return 0; }
  // False whatever material SetBackdrop was given, so callers must not count on a backdrop behind
  // their content.
  bool BackdropInForce() const override { return false; }
  void RequestRedraw() override;

  // PixelReader.
  void CaptureNextFrame(std::function<void(base::Result<Image>)> done) override;
  // FrameStats.
  uint64_t Passes() const override { return passes_.load(); }

 private:
  void InstallCallbacks();
  void Map(bool activate);
  // Rounded corners need alpha as well, because the pixels outside the curve must let the desktop
  // show. A corner radius of 8 gives true even when Transparent is off.
  bool AlphaFramebuffer() const { return options_.Transparent || options_.CornerRadius > 0; }

  // Not owned. A window kept longer than its host must not use it any more.
  GlfwHost* host_;
  // Shared ownership, so the queue and flags stay valid for a window that outlives the host.
  std::shared_ptr<LoopShared> shared_;
  WindowOptions options_;
  BackgroundColor bg_;
  GLFWwindow* gl_ = nullptr;
  std::unique_ptr<Surface> surface_;
  // Starts true, so a new window has its first drawing already requested. Atomic, so a request can
  // come from another thread.
  std::atomic<bool> redraw_{true};
  std::atomic<uint64_t> passes_{0};
  int frames_left_ = 0;
  bool first_pass_ = true;
  bool visible_ = false;
  bool shown_before_ = false;
  static constexpr double kDragThreshold = 3;
  bool drag_ = false;
  bool drag_moved_ = false;
  Point drag_grab_;
  bool closed_ = false;
  Rect last_bounds_;
  // Lists, so that several handlers or capture requests can be held at the same time.
  std::vector<std::function<void()>> closed_handlers_;
  std::vector<std::function<void(base::Result<Image>)>> captures_;
};

// Owns the loop, the windows and the fonts they draw with. Windows reach the fonts and settings
// through their host pointer, while work from other threads goes through the shared queue.
class GlfwHost final : public Host, public LoopStats {
 public:
  explicit GlfwHost(HostOptions options);
  ~GlfwHost() override;

  void OnReady(std::function<void()> hook) override;
  void OnQuit(std::function<void()> hook) override;
  base::Result<void> Run() override;
  void Quit() override;
  void Relaunch() override;
  std::string Version() const override;
  base::Result<std::string> UserDataDir() const override;
  base::Result<std::string> ResourcesDir() const override;
  std::vector<std::string> PreferredLanguages() const override;
  // Replaces the earlier list rather than adding to it.
  void RegisterLanguages(std::vector<std::string> languages) override { languages_ = std::move(languages); }
  void SetLocale(std::string_view lang) override;

  void Post(std::function<void()> fn) override;
  void PostUpdate(const std::shared_ptr<Window>& window, std::function<void()> fn) override;
  base::Result<void> RunAndWait(std::function<void()> fn) override;
  // Answered by the queue, which windows can also ask through their own reference to it.
  bool OnUIThread() const override { return shared_->queue.OnUIThread(); }

  base::Result<std::shared_ptr<Window>> NewWindow(WindowOptions options) override;
  Rect WorkArea() const override;

  void SetThemeSource(ThemeSource source) override;
  ThemeSource GetThemeSource() const override { return theme_source_; }
  bool SystemDark() const override { return system_dark_; }
  bool ReduceTransparency() const override { return options_.ReduceTransparency; }
  void SetClipboard(std::string_view text) override;

  uint64_t LoopIterations() const override { return iterations_.load(); }

  // For the windows.
  FontAtlas& Fonts() { return *fonts_; }
  // For code that must keep the atlas alive itself; Fonts only lends a reference and needs the
  // atlas to exist.
  const std::shared_ptr<FontAtlas>& SharedFonts() const { return fonts_; }
  void EnsureFontTexture();  // with a GL context of the share group current
  // Borrowed: the host keeps ownership.
  ImFontAtlas* DummyAtlas() const { return dummy_atlas_.get(); }
  int SettleFrames() const { return options_.SettleFrames; }
  void Remember(const GlfwWindow& w);  // its bounds under its state key, saved to disk
  void Log(std::string_view line) const;

 private:
  void Loop();
  void RedrawAll();
  void ReadAppearance(base::TimePoint now);
  void DestroyWindow(GlfwWindow& w);
  void Teardown();
  GLFWwindow* ShareRoot() const;

  HostOptions options_;
  // Made with the host, so the queue exists before Run is called.
  std::shared_ptr<LoopShared> shared_ = std::make_shared<LoopShared>();
  std::vector<std::function<void()>> ready_hooks_, quit_hooks_;
  // Shared with the callers of NewWindow, so dropping an entry here does not free a window someone
  // still holds.
  std::vector<std::shared_ptr<GlfwWindow>> windows_;
  std::shared_ptr<FontAtlas> fonts_;
  // The type is only declared here, so the host's constructor and destructor must be defined where
  // ImFontAtlas is complete.
  std::unique_ptr<ImFontAtlas> dummy_atlas_;
  // 0 is OpenGL's name for no texture.
  unsigned int font_texture_ = 0;
  uint64_t font_generation_ = 0;
  // Empty until a store is set, so check it before use.
  std::optional<WindowStateStore> store_;
  ThemeSource theme_source_ = ThemeSource::System;
  bool system_dark_ = false;
  base::TimePoint appearance_read_{};
  std::vector<std::string> languages_;
  std::string locale_;
  bool glfw_up_ = false;
  bool ran_ = false;
  // Atomic, so LoopIterations can be read from other threads while the loop runs.
  std::atomic<uint64_t> iterations_{0};
};

}  // namespace quorlex::platform::gui::detail
