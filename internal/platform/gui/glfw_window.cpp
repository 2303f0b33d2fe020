/*
 * Implements one top-level window: a GLFW window with its GL context, and a Surface with its own
 * ImGui context. Create builds it hidden, installs the callbacks and maps it if wanted. Input
 * callbacks and redraw requests only mark the window as needing a pass; the host's loop asks
 * NeedsPass and then calls Pass, which builds the view, draws it and finally runs the handlers.
 * Closing takes two steps: Close hides and marks the window, and Destroy later releases the GL and
 * ImGui objects. Window methods belong to the UI thread, except RequestRedraw.
 */
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "backends/imgui_impl_glfw.h"
#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "internal/platform/gui/detail/imgui_scope.h"
#include "internal/platform/gui/detail/glfw_parts.h"
#include "internal/platform/gui/detail/imgui_painter.h"
#include "internal/platform/gui/x11.h"

namespace quorlex::platform::gui::detail {
namespace {

// Create stores the pointer right after the window is made, before any callback is installed.
GlfwWindow* Self(GLFWwindow* w) { return static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w)); }

// The ImGui backend's callbacks act on the current ImGui context, so each
// callback switches to the window's own first.
template <class F>
void WithContext(GLFWwindow* w, ImGuiContext* ctx, F&& f) {
  ContextScope scope(ctx);
  f();
}

}  // namespace

GlfwWindow::GlfwWindow(GlfwHost* host, std::shared_ptr<LoopShared> shared, WindowOptions options, BackgroundColor bg)
    : host_(host), shared_(std::move(shared)), options_(std::move(options)), bg_(bg) {}

// Releases no GLFW window; Destroy has to run first, and the host calls it before dropping its
// reference.
GlfwWindow::~GlfwWindow() = default;

// A saved position wins over options_.Position, which wins over centring. Centring 800x600 in a
// 1920x1040 work area at the origin gives X = (1920 - 800) / 2 = 560 and Y = (1040 - 600) / 2 =
// 220.
base::Result<void> GlfwWindow::Create(GLFWwindow* share, const std::optional<Rect>& saved) {
  Rect wa = host_->WorkArea();
  Rect r{0, 0, options_.Size.Width, options_.Size.Height};
  if (options_.Position) {
    r.X = options_.Position->X;
    r.Y = options_.Position->Y;
  } else {
    r.X = wa.X + std::floor((wa.Width - r.Width) / 2);
    r.Y = wa.Y + std::floor((wa.Height - r.Height) / 2);
  }
  if (saved) {
    r.X = saved->X;
    r.Y = saved->Y;
    // A window of fixed size takes only its position from the saved state, so a changed size in
    // the options takes effect.
    if (!options_.NoResize) {
      r.Width = saved->Width;
      r.Height = saved->Height;
    }
    r = PlaceOnScreen(r, wa, options_.MinSize);
  }
  // Also covers sizes from the options: 300x200 with a minimum of 400x0 becomes 400x200.
  r.Width = std::max(r.Width, options_.MinSize.Width);
  r.Height = std::max(r.Height, options_.MinSize.Height);

  // Hints stay set from one glfwCreateWindow to the next, so those of an earlier window are
  // cleared first.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // Hidden at first, so that the position and the X11 properties are in place before Map shows it.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, options_.Frameless ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, options_.NoResize ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHint(GLFW_FLOATING, options_.AlwaysOnTop ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, AlphaFramebuffer() ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, options_.NonActivating ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHint(GLFW_FOCUSED, options_.NonActivating ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "quorlex");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options_.StateKey.empty() ? "quorlex" : options_.StateKey.c_str());
  gl_ = glfwCreateWindow(static_cast<int>(r.Width), static_cast<int>(r.Height), options_.Title.c_str(), nullptr, share);
  if (!gl_) return base::Fail("gui: cannot create the window \"" + options_.Title + "\"");
  glfwSetWindowUserPointer(gl_, this);
  if (options_.MinSize.Width > 0 || options_.MinSize.Height > 0) {
    // A minimum on one axis leaves the other free: 400x0 limits the width alone.
    glfwSetWindowSizeLimits(gl_, options_.MinSize.Width > 0 ? static_cast<int>(options_.MinSize.Width) : GLFW_DONT_CARE,
                            options_.MinSize.Height > 0 ? static_cast<int>(options_.MinSize.Height) : GLFW_DONT_CARE,
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
  }
  glfwSetWindowPos(gl_, static_cast<int>(r.X), static_cast<int>(r.Y));
  if (options_.NonActivating) x11::MakeNonActivating(gl_);
  last_bounds_ = r;

  // A handler run inside another window's Pass may create this one, so the context that was
  // current is put back afterwards.
  GLFWwindow* prev_gl = glfwGetCurrentContext();
  glfwMakeContextCurrent(gl_);
  glfwSwapInterval(0);  // with N windows, vsync would wait N frames per pass
  surface_ = std::make_unique<Surface>(host_->SharedFonts());
  // host_ is null after Destroy, hence the check.
  surface_->hooks.set_clipboard = [this](std::string_view text) {
    if (host_) host_->SetClipboard(text);
  };
  // Only arms the drag; FollowDrag moves the window as cursor events arrive.
  surface_->hooks.begin_drag = [this](Point grab) {
    drag_ = true;
    drag_moved_ = false;
    drag_grab_ = grab;
  };
  {
    ContextScope scope(surface_->Context());
    // With false the backend installs no callbacks of its own. InstallCallbacks sets ours, which
    // select the right ImGui context first.
    ImGui_ImplGlfw_InitForOpenGL(gl_, false);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // The backend would upload the atlas once more as RGBA into every context;
    // let it make its device objects from a tiny atlas, and share ours instead.
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* real = io.Fonts;
    // Both backend calls below act on io.Fonts, so the small atlas must stay in place until the
    // texture is deleted. As the shaders then exist, the backend's NewFrame does not build its
    // objects again.
    io.Fonts = host_->DummyAtlas();
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = real;
  }
  glfwMakeContextCurrent(prev_gl);
  // The callbacks use surface_ without a check, so they are installed only once it exists.
  InstallCallbacks();
  if (!options_.StartHidden) Map(!options_.NonActivating);
  return {};
}

// GLFW takes plain function pointers, so the lambdas capture nothing and find the window through
// Self. Those that feed ImGui do so before Input asks for passes. Input needs no wake-up here,
// because the callbacks run while the loop is processing events.
void GlfwWindow::InstallCallbacks() {
  glfwSetMouseButtonCallback(gl_, [](GLFWwindow* w, int button, int action, int mods) {
    GlfwWindow* self = Self(w);
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_RELEASE) self->drag_ = false;
    WithContext(w, self->surface_->Context(), [&] { ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods); });
    self->Input();
  });
  glfwSetScrollCallback(gl_, [](GLFWwindow* w, double x, double y) {
    GlfwWindow* self = Self(w);
    WithContext(w, self->surface_->Context(), [&] { ImGui_ImplGlfw_ScrollCallback(w, x, y); });
    self->Input();
  });
  glfwSetKeyCallback(gl_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    GlfwWindow* self = Self(w);
    WithContext(w, self->surface_->Context(), [&] { ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods); });
    self->Input();
  });
  glfwSetCharCallback(gl_, [](GLFWwindow* w, unsigned int c) {
    GlfwWindow* self = Self(w);
    WithContext(w, self->surface_->Context(), [&] { ImGui_ImplGlfw_CharCallback(w, c); });
    self->Input();
  });
  glfwSetCursorEnterCallback(gl_, [](GLFWwindow* w, int entered) {
    GlfwWindow* self = Self(w);
    WithContext(w, self->surface_->Context(), [&] { ImGui_ImplGlfw_CursorEnterCallback(w, entered); });
    self->Input();
  });
  glfwSetWindowFocusCallback(gl_, [](GLFWwindow* w, int focused) {
    GlfwWindow* self = Self(w);
    WithContext(w, self->surface_->Context(), [&] { ImGui_ImplGlfw_WindowFocusCallback(w, focused); });
    self->Input();
  });
  // The position is not forwarded to ImGui: the 1.86 backend reads it itself in
  // ImGui_ImplGlfw_NewFrame.
  glfwSetCursorPosCallback(gl_, [](GLFWwindow* w, double x, double y) {
    GlfwWindow* self = Self(w);
    self->FollowDrag(x, y);
    self->Input();
  });
  glfwSetWindowSizeCallback(gl_, [](GLFWwindow* w, int, int) { Self(w)->Input(); });
  glfwSetFramebufferSizeCallback(gl_, [](GLFWwindow* w, int, int) { Self(w)->Input(); });
  glfwSetWindowRefreshCallback(gl_, [](GLFWwindow* w) { Self(w)->RequestRedraw(); });
  glfwSetWindowCloseCallback(gl_, [](GLFWwindow* w) {
    // GLFW's own close flag is cleared, as closed_ decides when the loop destroys the window.
    glfwSetWindowShouldClose(w, GLFW_FALSE);
    Self(w)->Close();
  });
}

// The window follows the pointer from the grab point; positions come from
// GLFW, which reports them outside the window too while the button is held.
void GlfwWindow::FollowDrag(double x, double y) {
  if (!drag_ || !gl_) return;
  // Ends a drag that is still armed although the button is already up.
  if (glfwGetMouseButton(gl_, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
    drag_ = false;
    return;
  }
  // Cursor positions are relative to the window, so the distance from the grab point is what the
  // window still has to move. Grabbed at (40, 10) with the cursor now at (52, 13), a window at
  // (100, 200) goes to (112, 203), which brings the cursor back to (40, 10) within it.
  double dx = x - drag_grab_.X, dy = y - drag_grab_.Y;
  // The threshold applies only until the first move; after that drag_moved_ lets the smallest
  // steps through.
  if (!drag_moved_ && dx * dx + dy * dy < kDragThreshold * kDragThreshold) return;
  drag_moved_ = true;
  int wx = 0, wy = 0;
  glfwGetWindowPos(gl_, &wx, &wy);
  glfwSetWindowPos(gl_, wx + static_cast<int>(std::lround(dx)), wy + static_cast<int>(std::lround(dy)));
}

// Takes the maximum rather than adding, so with SettleFrames at 3 a burst of ten events leaves 3
// passes, not 30.
void GlfwWindow::Input() { frames_left_ = std::max(frames_left_, host_ ? host_->SettleFrames() : 1); }

// Only the request that turns the flag on wakes the loop; later ones join it until Pass clears it.
// It touches just the atomic flag and shared_, so other threads may call it even after the window
// is destroyed.
void GlfwWindow::RequestRedraw() {
  if (!redraw_.exchange(true)) shared_->Wake();
}

// A hidden window is not drawn, but its redraw_ flag stays set until it is shown again.
bool GlfwWindow::NeedsPass(base::TimePoint now) const {
  if (closed_ || !gl_ || !visible_) return false;
  if (redraw_.load() || frames_left_ > 0) return true;
  auto wake = surface_->NextWake();
  return wake && now >= *wake;
}

std::optional<base::TimePoint> GlfwWindow::NextWake() const {
  if (closed_ || !gl_ || !visible_) return std::nullopt;
  return surface_->NextWake();
}

void GlfwWindow::Pass(base::TimePoint now) {
  // Cleared before the view is built, so a request that arrives during the pass sets it again and
  // gets a pass of its own.
  redraw_.store(false);
  glfwMakeContextCurrent(gl_);
  ContextScope scope(surface_->Context());

  int w = 0, h = 0, fbw = 0, fbh = 0;
  glfwGetWindowSize(gl_, &w, &h);
  glfwGetFramebufferSize(gl_, &fbw, &fbh);
  FrameInput in;
  in.window_size = {static_cast<float>(w), static_cast<float>(h)};
  in.dark = host_->Dark();
  in.backdrop = false;
  in.reduce_transparency = host_->ReduceTransparency();
  in.now = now;
  // Comes before the font check, so that glyphs this view newly asks for can be pending by then.
  surface_->Build(options_.View, in);

  FontAtlas& fonts = host_->Fonts();
  if (fonts.HasPending()) {
    // A window's first pass waits for its glyphs; later ones show the
    // fallback glyph until the worker's atlas is swapped in.
    if (first_pass_) {
      if (auto ok = fonts.Rebuild(); !ok) host_->Log("gui: " + ok.error().message());
    } else {
      fonts.StartRebuild();
    }
  }
  host_->EnsureFontTexture();

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  const Color bg = bg_.For(in.dark);
  const bool alpha = AlphaFramebuffer();
  // With an alpha framebuffer the background is a rounded shape over a transparent clear;
  // otherwise it is the clear colour itself, or the stock theme's when none is visible.
  if (alpha && bg.Visible()) {
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(in.window_size.Width, in.window_size.Height),
                                                  PackColor(bg), options_.CornerRadius);
  }
  surface_->Draw();
  ImGui::Render();

  glViewport(0, 0, fbw, fbh);
  if (alpha) {
    glClearColor(0, 0, 0, 0);
  } else {
    Color c = bg.Visible() ? bg : (in.dark ? StockDarkTheme() : StockLightTheme()).Background;
    glClearColor(c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, 1);
  }
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

  std::vector<std::function<void(base::Result<Image>)>> captures;
  Image image;
  if (!captures_.empty()) {
    // Emptying the member first means a callback that asks for another capture queues it for a
    // later pass instead of changing the list being walked.
    captures.swap(captures_);
    image.Width = fbw;
    image.Height = fbh;
    // Widened before multiplying, so a large framebuffer cannot overflow int; 800x600 needs
    // 1,920,000 bytes.
    image.RGBA.resize(static_cast<size_t>(fbw) * static_cast<size_t>(fbh) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fbw, fbh, GL_RGBA, GL_UNSIGNED_BYTE, image.RGBA.data());
    // GL rows start at the bottom.
    const size_t row = static_cast<size_t>(fbw) * 4;
    // Swaps rows from both ends inward. With 5 rows, 0 changes with 4 and 1 with 3, while the
    // middle row stays.
    for (int y = 0; y < fbh / 2; ++y) {
      std::swap_ranges(image.RGBA.begin() + static_cast<ptrdiff_t>(y * row),
                       image.RGBA.begin() + static_cast<ptrdiff_t>((y + 1) * row),
                       image.RGBA.begin() + static_cast<ptrdiff_t>((fbh - 1 - y) * row));
    }
  }
  // The capture above has to come before this, since the back buffer's contents are undefined
  // after a swap.
  glfwSwapBuffers(gl_);
  passes_.fetch_add(1);
  first_pass_ = false;
  if (frames_left_ > 0) --frames_left_;
  for (auto& done : captures) done(image);

  // Handlers run once the frame is finished, so they may open or close windows freely. Closing
  // this one leaves gl_ valid until the loop destroys it.
  size_t ran = surface_->RunHandlers();
  // What a handler changed shows in the next pass (also after the window closed itself).
  if (ran > 0 && !closed_) Input();
}

// The states and the zero user time must be on the window before glfwShowWindow, as the window
// manager looks at them when it is mapped. Showing without focus turns GLFW_FOCUS_ON_SHOW off for
// this one call; it is turned on again afterwards unless the window is NonActivating.
void GlfwWindow::Map(bool activate) {
  if (!gl_) return;
  x11::PrepareStates(gl_, options_.AlwaysOnTop, options_.SkipTaskbar);
  if (!activate) {
    x11::SetUserTimeZero(gl_);
    glfwSetWindowAttrib(gl_, GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  }
  glfwShowWindow(gl_);
  if (shown_before_) x11::RequestStates(gl_, options_.AlwaysOnTop, options_.SkipTaskbar);
  shown_before_ = true;
  if (!activate && !options_.NonActivating) glfwSetWindowAttrib(gl_, GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
  visible_ = true;
  RequestRedraw();
}

void GlfwWindow::Show() {
  if (closed_ || !gl_) return;
  if (visible_) {
    if (!options_.NonActivating) glfwFocusWindow(gl_);
    return;
  }
  Map(!options_.NonActivating);
}

void GlfwWindow::ShowInactive() {
  if (closed_ || !gl_ || visible_) return;
  Map(false);
}

void GlfwWindow::Hide() {
  if (closed_ || !gl_ || !visible_) return;
  // The bounds are noted while the window is still on screen, but not yet written to disk.
  host_->Remember(*this);
  glfwHideWindow(gl_);
  visible_ = false;
}

void GlfwWindow::Focus() {
  if (closed_ || !gl_ || options_.NonActivating) return;
  glfwFocusWindow(gl_);
}

// May run inside a GLFW callback or the window's own Pass, where destroying the window is not
// possible, so it only hides and marks it.
void GlfwWindow::Close() {
  if (closed_) return;
  if (gl_) {
    // Read before closed_ is set, because Bounds returns last_bounds_ from then on.
    last_bounds_ = Bounds();
    glfwHideWindow(gl_);
  }
  visible_ = false;
  closed_ = true;  // the loop destroys it between passes
  // closed_ is already true, so a handler calling Close again returns at once; moving the list out
  // keeps a handler that calls OnClosed from changing it during the walk.
  auto handlers = std::move(closed_handlers_);
  for (auto& h : handlers) {
    if (h) h();
  }
  shared_->Wake();
}

void GlfwWindow::SetTitle(std::string_view title) {
  options_.Title = title;
  if (!closed_ && gl_) glfwSetWindowTitle(gl_, options_.Title.c_str());
}

void GlfwWindow::SetPosition(Point p) {
  if (closed_ || !gl_) return;
  glfwSetWindowPos(gl_, static_cast<int>(std::lround(p.X)), static_cast<int>(std::lround(p.Y)));
}

void GlfwWindow::SetAlwaysOnTop(bool on) {
  // Stored even while hidden, since Map applies the option again at the next show.
  options_.AlwaysOnTop = on;
  if (!closed_ && gl_) glfwSetWindowAttrib(gl_, GLFW_FLOATING, on ? GLFW_TRUE : GLFW_FALSE);
}

base::Result<void> GlfwWindow::SetBackground(std::string_view background) {
  auto bg = ParseBackground(background);
  // A background that does not parse leaves the old one in force.
  if (!bg) return base::Fail(bg.error());
  options_.Background = background;
  bg_ = *bg;
  RequestRedraw();
  return {};
}

void GlfwWindow::SetBackdrop(std::string_view material) {
  options_.Backdrop = material;
  RequestRedraw();
}

void GlfwWindow::OnClosed(std::function<void()> handler) { closed_handlers_.push_back(std::move(handler)); }

Rect GlfwWindow::Bounds() const {
  if (!gl_ || closed_) return last_bounds_;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(gl_, &x, &y);
  glfwGetWindowSize(gl_, &w, &h);
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

// Failures are reported at once, inside this call; pixels come later, from the next Pass.
void GlfwWindow::CaptureNextFrame(std::function<void(base::Result<Image>)> done) {
  if (closed_ || !gl_) {
    done(base::Fail("gui: the window is closed"));
    return;
  }
  if (!visible_) {
    done(base::Fail("gui: the window is hidden"));
    return;
  }
  captures_.push_back(std::move(done));
  RequestRedraw();
}

// Safe to repeat: with gl_ null it only settles the flags. Captures still waiting are answered
// with an error, so their callers are not left hanging.
void GlfwWindow::Destroy() {
  if (!gl_) {
    closed_ = true;
    host_ = nullptr;
    return;
  }
  last_bounds_ = Bounds();
  for (auto& done : captures_) done(base::Fail("gui: the window was closed"));
  captures_.clear();
  GLFWwindow* prev_gl = glfwGetCurrentContext();
  glfwMakeContextCurrent(gl_);
  {
    // The backends are shut down while both the GL and the ImGui context are current, and before
    // surface_ goes, whose ImGui context they use.
    ContextScope scope(surface_->Context());
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
  }
  surface_.reset();
  // If this window's context was the current one, none is left current, since it is about to be
  // destroyed.
  glfwMakeContextCurrent(prev_gl == gl_ ? nullptr : prev_gl);
  glfwDestroyWindow(gl_);
  gl_ = nullptr;
  closed_ = true;
  visible_ = false;
  // The application may hold the window longer than the host lives; the null pointer keeps later
  // calls such as Input from reaching it.
  host_ = nullptr;
}

}  // namespace quorlex::platform::gui::detail
