/*
 * Drives the UI from one thread: Run starts GLFW, opens the fonts and the saved window state,
 * calls the ready hooks and stays in Loop until a quit is asked for. A round of Loop drains the
 * posted functions, destroys closed windows, swaps in a finished font atlas, draws the windows
 * that need it and then sleeps until there is work. Posted functions, quit requests and wake-ups
 * reach the loop through shared_, which windows hold too. The windows' GL contexts share their
 * objects, so one font texture serves them together. Teardown must destroy the windows before it
 * ends GLFW.
 */
#include "internal/platform/gui/glfw_host.h"

#include <unistd.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "imgui.h"
#include "internal/base/files.h"
#include "internal/platform/gui/detail/glfw_parts.h"
#include "internal/platform/gui/shell.h"
#include "internal/platform/gui/system_appearance.h"
#include "internal/platform/gui/x11.h"

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_TEXTURE_SWIZZLE_RGBA
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#endif

namespace quorlex::platform::gui {
namespace detail {
namespace {

// GLFW reports errors through one process-wide callback.
std::mutex g_error_mu;
// Guarded by g_error_mu. Run sets it before glfwInit and Teardown clears it, so the callback logs
// nothing once the host is gone.
base::LogFunc g_error_log;

void OnGlfwError(int code, const char* text) {
  std::lock_guard lock(g_error_mu);
  if (g_error_log) g_error_log(fmt::format("gui: GLFW error {:#x}: {}", code, text ? text : ""));
}

// glfwGetError also clears the stored error, so a second call for the same failure would yield
// "unknown error".
std::string LastGlfwError() {
  const char* text = nullptr;
  int code = glfwGetError(&text);
  if (code == GLFW_NO_ERROR) return "unknown error";
  return text ? text : fmt::format("error {:#x}", code);
}

}  // namespace

// The lock is held across the post. Teardown calls SetAlive(false) before glfwTerminate, so a
// wake-up from another thread either finishes first or sees alive as false and does nothing; GLFW
// must be initialised for glfwPostEmptyEvent.
void LoopShared::Wake() {
  std::lock_guard lock(mu);
  if (alive) glfwPostEmptyEvent();
}

void LoopShared::SetAlive(bool a) {
  std::lock_guard lock(mu);
  alive = a;
}

// Until Run, the thread that made the host counts as the UI thread, so a
// run-and-wait there runs inline instead of waiting for a loop not yet running.
GlfwHost::GlfwHost(HostOptions options) : options_(std::move(options)) { shared_->queue.BindToCurrentThread(); }

GlfwHost::~GlfwHost() { Teardown(); }

void GlfwHost::Log(std::string_view line) const {
  if (options_.Log) options_.Log(line);
}

void GlfwHost::OnReady(std::function<void()> hook) { ready_hooks_.push_back(std::move(hook)); }
void GlfwHost::OnQuit(std::function<void()> hook) { quit_hooks_.push_back(std::move(hook)); }

// The flag is stored before the wake-up, so the loop finds it set when it comes out of its wait.
void GlfwHost::Quit() {
  shared_->quit.store(true);
  shared_->Wake();
}

// relaunch is set before quit, because Run reads it once the loop has ended.
void GlfwHost::Relaunch() {
  shared_->relaunch.store(true);
  Quit();
}

std::string GlfwHost::Version() const { return AppVersion(); }

base::Result<std::string> GlfwHost::UserDataDir() const {
  if (!options_.UserDataDir.empty()) return options_.UserDataDir;
  return UserDataDirFrom(ProcessEnv());
}

base::Result<std::string> GlfwHost::ResourcesDir() const { return ProgramResourcesDir(); }

std::vector<std::string> GlfwHost::PreferredLanguages() const { return PreferredLanguagesFrom(ProcessEnv()); }

// Before Run there is no atlas yet; the face then waits in options_.Fonts, which Run hands to
// FontAtlas::Open.
void GlfwHost::SetLocale(std::string_view lang) {
  locale_ = lang;
  int face = CJKFaceForLanguage(lang);
  options_.Fonts.CJKFace = face;
  if (fonts_) {
    if (auto ok = fonts_->SetCJKFace(face); !ok) Log("gui: " + ok.error().message());
    RedrawAll();
  }
}

void GlfwHost::Post(std::function<void()> fn) { shared_->queue.Post(std::move(fn)); }

// The redraw step holds the window weakly, so a queued update does not by itself keep a dropped
// window alive.
void GlfwHost::PostUpdate(const std::shared_ptr<Window>& window, std::function<void()> fn) {
  std::weak_ptr<Window> weak = window;
  shared_->queue.Post(std::move(fn), [weak] {
    if (auto w = weak.lock()) w->RequestRedraw();
  });
}

base::Result<void> GlfwHost::RunAndWait(std::function<void()> fn) { return shared_->queue.RunAndWait(std::move(fn)); }

Rect GlfwHost::WorkArea() const {
  if (!glfw_up_) return {};
  GLFWmonitor* m = glfwGetPrimaryMonitor();
  if (!m) return {};
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(m, &x, &y, &w, &h);
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

void GlfwHost::SetThemeSource(ThemeSource source) {
  if (source == theme_source_) return;
  theme_source_ = source;
  RedrawAll();
}

// A string_view need not end in a null byte, which the GLFW call requires, hence the copy.
void GlfwHost::SetClipboard(std::string_view text) {
  if (!glfw_up_) return;
  std::string s(text);
  glfwSetClipboardString(nullptr, s.c_str());
}

void GlfwHost::RedrawAll() {
  for (auto& w : windows_) w->RequestRedraw();
}

// Any live window will do, since their contexts belong to one share group. A null result makes the
// next window start a new group.
GLFWwindow* GlfwHost::ShareRoot() const {
  for (const auto& w : windows_) {
    if (w->Handle()) return w->Handle();
  }
  return nullptr;
}

base::Result<std::shared_ptr<Window>> GlfwHost::NewWindow(WindowOptions options) {
  if (!glfw_up_) return base::Fail("gui: windows can be made only while the UI loop runs");
  if (auto ok = ValidateWindowOptions(options); !ok) return base::Fail(ok.error());
  auto bg = ParseBackground(options.Background);
  std::optional<Rect> saved;
  // The state key and the background are read before options is moved into the window below.
  if (!options.StateKey.empty() && store_) saved = store_->Get(options.StateKey);
  GLFWwindow* share = ShareRoot();
  auto w = std::make_shared<GlfwWindow>(this, shared_, std::move(options), *bg);
  if (auto ok = w->Create(share, saved); !ok) return base::Fail(ok.error());
  if (!share) font_generation_ = 0;  // a new share group has no font texture yet
  // Added only after Create succeeded, so Loop and ShareRoot never meet a half-made window.
  windows_.push_back(w);
  return std::shared_ptr<Window>(w);
}

// Needs a current context of the share group, which Pass provides. The atlas is uploaded only when
// its generation differs from the one last uploaded: with two windows open, the first pass after a
// swap uploads it and the other window's pass finds the numbers equal.
void GlfwHost::EnsureFontTexture() {
  if (font_texture_ == 0) {
    glGenTextures(1, &font_texture_);
    font_generation_ = 0;
  }
  if (font_generation_ != fonts_->Generation()) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    fonts_->Atlas()->GetTexDataAsAlpha8(&pixels, &w, &h);
    glBindTexture(GL_TEXTURE_2D, font_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // One channel in memory, read as white with that alpha, as the ImGui shader expects.
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // Rows are tightly packed single bytes, while GL assumes 4-byte row alignment by default. With
    // a width of 5 it would step 8 bytes per row and skew the glyphs.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    font_generation_ = fonts_->Generation();
  }
  fonts_->Atlas()->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(font_texture_)));
}

// Only hands the bounds to the store; writing them to disk is left to the Save calls in
// DestroyWindow and Run.
void GlfwHost::Remember(const GlfwWindow& w) {
  if (!store_ || w.Options().StateKey.empty()) return;
  store_->Set(w.Options().StateKey, w.Bounds());
}

// A default TimePoint means not read yet. With the default interval of 2 s, a call 1.5 s after the
// last reading returns at once.
void GlfwHost::ReadAppearance(base::TimePoint now) {
  if (appearance_read_ != base::TimePoint{} && now - appearance_read_ < options_.AppearancePoll) return;
  appearance_read_ = now;
  bool dark = SystemPrefersDark();
  if (dark != system_dark_) {
    system_dark_ = dark;
    // Under a fixed light or dark theme the system's change alters nothing on screen, so no redraw
    // is asked for.
    if (theme_source_ == ThemeSource::System) RedrawAll();
  }
}

// ran_ is never reset, so a start that fails uses up the one run as well. From the loop's end on,
// the order matters: bounds are read while the windows exist, and the queue is closed before the
// quit hooks so that a hook waiting for another thread cannot deadlock on its RunAndWait.
base::Result<void> GlfwHost::Run() {
  if (ran_) return base::Fail("gui: the UI loop can run only once");
  ran_ = true;
  shared_->queue.BindToCurrentThread();
  {
    std::lock_guard lock(g_error_mu);
    g_error_log = options_.Log;
  }
  // GLFW allows this before glfwInit, so errors during the start are reported too.
  glfwSetErrorCallback(OnGlfwError);
  if (!glfwInit()) {
    shared_->queue.Close();
    return base::Fail("gui: cannot start the window system: " + LastGlfwError());
  }
  glfw_up_ = true;
  shared_->SetAlive(true);

  auto fonts = FontAtlas::Open(options_.Fonts);
  if (!fonts) {
    Teardown();
    return base::Fail(base::Wrap("gui", fonts.error()));
  }
  fonts_ = *fonts;
  // Captures the shared state rather than the host. The wake-up gets a sleeping loop round to
  // SwapIfReady.
  fonts_->SetOnBuilt([shared = shared_] { shared->Wake(); });
  dummy_atlas_ = std::make_unique<ImFontAtlas>();
  dummy_atlas_->AddFontDefault();

  if (auto dir = UserDataDir(); dir) {
    store_.emplace(base::JoinPath(*dir, options_.StateFileName));
    if (auto ok = store_->Load(); !ok) Log("gui: window positions not restored: " + ok.error().message());
  } else {
    Log("gui: window positions are not kept: " + dir.error().message());
  }
  system_dark_ = SystemPrefersDark();
  // Counts as the first reading, so ReadAppearance waits a full interval before it asks again.
  appearance_read_ = base::Now();

  for (auto& hook : ready_hooks_) {
    if (hook) hook();
  }
  Loop();

  // The end: positions first, then the queue (waiters fail fast), then the hooks.
  for (auto& w : windows_) {
    if (!w->IsClosed()) Remember(*w);
  }
  if (store_) {
    if (auto ok = store_->Save(); !ok) Log("gui: window positions not saved: " + ok.error().message());
  }
  shared_->queue.Close();
  for (auto& hook : quit_hooks_) {
    if (hook) hook();
  }
  Teardown();

  if (shared_->relaunch.load()) {
    auto exe = base::Executable();
    if (!exe) return base::Fail(base::Wrap("gui: relaunch", exe.error()));
    char* argv[] = {exe->data(), nullptr};
    // On success execv does not return, and no destructors run; that is why Teardown comes first.
    // The lines after it are reached only on failure.
    execv(exe->c_str(), argv);
    return base::Fail(base::Wrap("gui: relaunch", base::OSError("exec", *exe, errno)));
  }
  return {};
}

// Windows are erased only here, between passes, so a handler that closes its own window never has
// it destroyed under a running Pass.
void GlfwHost::Loop() {
  while (true) {
    iterations_.fetch_add(1);
    shared_->queue.Drain();
    if (shared_->quit.load()) break;

    // Windows closed by a handler or the window manager go now, between passes.
    for (auto it = windows_.begin(); it != windows_.end();) {
      if ((*it)->PendingDestroy()) {
        DestroyWindow(**it);
        it = windows_.erase(it);
      } else {
        ++it;
      }
    }
    if (fonts_->SwapIfReady()) RedrawAll();

    base::TimePoint now = base::Now();
    ReadAppearance(now);
    // An index survives the vector growing, where an iterator might not. The size is read afresh,
    // so a window added by a handler can be drawn in this same round.
    for (size_t i = 0; i < windows_.size(); ++i) {
      std::shared_ptr<GlfwWindow> w = windows_[i];  // handlers may add windows
      if (w->NeedsPass(now)) w->Pass(now);
    }
    if (shared_->quit.load()) break;

    bool settling = false;
    std::optional<base::TimePoint> wake;
    for (const auto& w : windows_) {
      settling = settling || (w->Settling() && w->Visible() && !w->IsClosed());
      if (auto t = w->NextWake(); t && (!wake || *t < *wake)) wake = t;
      // A window closed during the passes counts as unfinished work, so the next round destroys it
      // instead of sleeping first.
      if (w->PendingDestroy()) settling = true;
    }
    if (settling || shared_->queue.Pending() > 0) {
      glfwPollEvents();
    } else if (wake) {
      double secs = std::chrono::duration<double>(*wake - base::Now()).count();
      // The wait must not be negative and is capped at one second: a wake-up 20 ms overdue gives
      // 0, one due in 0.25 s waits 0.25 s, and one due in 5 s waits 1 s and is worked out again.
      glfwWaitEventsTimeout(std::clamp(secs, 0.0, 1.0));
    } else {
      glfwWaitEvents();
    }
  }
}

void GlfwHost::DestroyWindow(GlfwWindow& w) {
  Remember(w);
  if (store_ && !w.Options().StateKey.empty()) {
    if (auto ok = store_->Save(); !ok) Log("gui: window positions not saved: " + ok.error().message());
  }
  w.Destroy();
  if (!ShareRoot()) font_texture_ = 0;  // the share group is gone, and the texture with it
}

// Run calls this on a failed start and at its end, and the destructor calls it again; a repeat
// finds no windows and GLFW already down. Windows go first, since destroying them needs their
// contexts and the application may still hold pointers to them.
void GlfwHost::Teardown() {
  for (auto& w : windows_) w->Destroy();
  windows_.clear();
  font_texture_ = 0;
  if (fonts_) fonts_->SetOnBuilt({});
  fonts_.reset();
  dummy_atlas_.reset();
  shared_->queue.Close();
  if (glfw_up_) {
    shared_->SetAlive(false);
    glfwTerminate();
    glfw_up_ = false;
  }
  std::lock_guard lock(g_error_mu);
  g_error_log = nullptr;
}

}  // namespace detail

// The cast yields null for other kinds of Window, and Handle is null once Destroy has run; both
// give 0.
unsigned long X11WindowID(const Window& window) {
  auto* w = dynamic_cast<const detail::GlfwWindow*>(&window);
  return w && w->Handle() ? x11::WindowID(w->Handle()) : 0;
}

base::Result<std::unique_ptr<Host>> NewHost(HostOptions options) {
  // With 0, Input would leave frames_left_ at 0 and input alone would never cause a pass.
  if (options.SettleFrames < 1) return base::Fail("gui: SettleFrames: must be at least 1");
  return std::unique_ptr<Host>(new detail::GlfwHost(std::move(options)));
}

}  // namespace quorlex::platform::gui
