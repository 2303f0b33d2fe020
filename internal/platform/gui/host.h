// The GUI application framework as the application sees it: the application
// shell, UI-thread scheduling and native top-level windows.
//
// Implementations
// - NewHost (glfw_host.h): GLFW 3.3 + Dear ImGui 1.86 + OpenGL 3.3 on X11,
//   one ImGui context per window over one shared font atlas.
// - FakeHost (fake_host.h): for application tests without a display; a
//   manual UI queue and windows that record every setter call.
//
// Threading
// - Run makes the calling thread the UI thread. Windows, their options and
//   the view passes belong to it: call Window methods (except
//   RequestRedraw) and NewWindow only there.
// - Post, PostUpdate, RunAndWait, RequestRedraw, Quit and Relaunch may be
//   called from any thread. Posting never blocks and never runs the function
//   inline; functions run on the UI thread in the order posted. RunAndWait
//   runs inline when called on the UI thread, otherwise waits for the UI
//   thread to run it; once the loop has ended it fails at once with
//   kLoopEnded (so a task waiting during the quit hook never hangs), and
//   functions still queued then are dropped.
// - Redraw requests coalesce: however many arrive, a window is drawn at most
//   once per pass of the loop. A window is drawn only when it asked (a
//   request, an update posted for it, input, a due tooltip, a few settling
//   passes after input); otherwise the loop sleeps, so an idle application
//   uses no CPU.
//
// Window state: a window created with a StateKey gets the position and size
// last saved under that key; positions are saved when a window closes and
// when the loop ends, before the quit hooks run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/gui/geometry.h"
#include "internal/platform/gui/theme.h"
#include "internal/platform/gui/view.h"

namespace quorlex::platform::gui {

inline constexpr base::ErrorKind kLoopEnded{"the UI loop has ended"};

struct WindowOptions {
  std::string Title;
  gui::Size Size{800, 600};
  gui::Size MinSize;  // 0 = no minimum
  std::optional<Point> Position;  // without: centred on the primary work area
  bool HiddenTitleBar = false;    // content reaches under the title bar where the system allows
  bool Frameless = false;
  bool NoResize = false;  // also no minimising, maximising or full screen
  bool AlwaysOnTop = false;
  bool SkipTaskbar = false;
  bool Transparent = false;
  float CornerRadius = 0;
  bool NonActivating = false;  // a panel that never takes the focus
  bool StartHidden = false;
  std::string Background;  // "", "#rrggbb" or "light-dark(#light, #dark)"
  std::string Backdrop;    // "", "under-window", "hud"
  std::string StateKey;
  ViewFunc View;
};

// Checks the options, naming the first field that is wrong.
base::Result<void> ValidateWindowOptions(const WindowOptions& options);

class Window {
 public:
  virtual ~Window() = default;

  virtual void Show() = 0;
  virtual void ShowInactive() = 0;  // shows without taking the focus
  virtual void Hide() = 0;
  virtual void Focus() = 0;
  virtual void Close() = 0;  // runs the closed handlers; the window is gone afterwards
  virtual void SetTitle(std::string_view title) = 0;
  virtual void SetPosition(Point p) = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual base::Result<void> SetBackground(std::string_view background) = 0;
  virtual void SetBackdrop(std::string_view material) = 0;
  virtual void OnClosed(std::function<void()> handler) = 0;

  virtual const WindowOptions& Options() const = 0;  // with the setters' changes
  virtual Rect Bounds() const = 0;  // position and content size
  virtual bool Visible() const = 0;
  virtual bool IsClosed() const = 0;
  // For a hidden title bar: the system title bar's height and the widths it
  // reserves on the left and right (0 where there is no such bar).
  virtual float TitleBarHeight() const = 0;
  virtual float TitleBarInsetLeft() const = 0;
  virtual float TitleBarInsetRight() const = 0;
  // Whether a backdrop material is in force (never on X11).
  virtual bool BackdropInForce() const = 0;

  // Any thread.
  virtual void RequestRedraw() = 0;
};

// Optional capability of real windows: the pixels of the next frame.
struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> RGBA;  // rows from the top, premultiplied as drawn
};
class PixelReader {
 public:
  virtual ~PixelReader() = default;
  // Draws the window again and hands its pixels to done (on the UI thread).
  virtual void CaptureNextFrame(std::function<void(base::Result<Image>)> done) = 0;
};
base::Result<void> WritePNG(const Image& image, const std::string& path);

class Host {
 public:
  virtual ~Host() = default;

  // Shell.
  virtual void OnReady(std::function<void()> hook) = 0;  // runs once, on the UI thread, when ready
  virtual void OnQuit(std::function<void()> hook) = 0;   // runs at the very end, after positions are saved
  virtual base::Result<void> Run() = 0;                  // returns when the loop ends
  virtual void Quit() = 0;
  // Quits (the quit hooks run) and starts the program again, without arguments.
  virtual void Relaunch() = 0;
  virtual std::string Version() const = 0;
  // The per-user data folder ("Quorlex" in the XDG config home) and the
  // program's resources folder (the folder of the program file).
  virtual base::Result<std::string> UserDataDir() const = 0;
  virtual base::Result<std::string> ResourcesDir() const = 0;
  // The system's preferred languages, most preferred first ("zh-CN", "en-US").
  virtual std::vector<std::string> PreferredLanguages() const = 0;
  virtual void RegisterLanguages(std::vector<std::string> languages) = 0;
  virtual void SetLocale(std::string_view lang) = 0;  // also picks the Han forms of the CJK font

  // Scheduling.
  virtual void Post(std::function<void()> fn) = 0;
  virtual void PostUpdate(const std::shared_ptr<Window>& window, std::function<void()> fn) = 0;
  virtual base::Result<void> RunAndWait(std::function<void()> fn) = 0;
  virtual bool OnUIThread() const = 0;

  // Windows.
  virtual base::Result<std::shared_ptr<Window>> NewWindow(WindowOptions options) = 0;
  virtual Rect WorkArea() const = 0;  // of the primary display

  // Appearance.
  virtual void SetThemeSource(ThemeSource source) = 0;
  virtual ThemeSource GetThemeSource() const = 0;
  virtual bool SystemDark() const = 0;
  // Whether windows currently show a dark appearance (the theme source
  // applied to the system's).
  bool Dark() const {
    ThemeSource s = GetThemeSource();
    return s == ThemeSource::Dark || (s == ThemeSource::System && SystemDark());
  }
  virtual bool ReduceTransparency() const = 0;

  virtual void SetClipboard(std::string_view text) = 0;
};

}  // namespace quorlex::platform::gui
