/*
 * Drives a detail::Surface frame by frame without a real window. The input methods only append
 * Steps to steps_; nothing happens until Pass plays them, one frame per step, and marks the
 * snapshot stale. The first query after that copies the surface's tree and element states into
 * nodes_, and the find methods return pointers into that vector. Steps hold the pointer in screen
 * terms, so moved_, which the window-move hook adds up, is needed both when input is queued and
 * when it is played.
 */
#include "internal/platform/gui/probe.h"

#include <mutex>

#include "imgui.h"
#include "internal/platform/gui/detail/imgui_scope.h"
#include "internal/platform/gui/detail/layout.h"
#include "internal/platform/gui/detail/surface.h"

namespace quorlex::platform::gui {
namespace {

constexpr base::Duration kFrame = std::chrono::milliseconds(16);

}  // namespace

// Only a successful open is kept, so a failure goes to this caller and the next call tries again.
// The lock covers the opening too, so two threads cannot build two atlases.
base::Result<std::shared_ptr<FontAtlas>> DefaultFonts() {
  static std::mutex mu;
  static std::shared_ptr<FontAtlas> fonts;
  std::lock_guard lock(mu);
  if (!fonts) {
    auto f = FontAtlas::Open(FontOptions{});
    if (!f) return base::Fail(f.error());
    fonts = *f;
  }
  return fonts;
}

base::Result<std::unique_ptr<Probe>> Probe::New(ViewFunc view, ProbeOptions options) {
  if (!options.Fonts) {
    auto fonts = DefaultFonts();
    if (!fonts) return base::Fail(fonts.error());
    options.Fonts = *fonts;
  }
  return std::unique_ptr<Probe>(new Probe(std::move(view), std::move(options)));
}

// The hooks capture this, so the probe must stay at one address; New hands it out in a unique_ptr.
// Each hook records before it forwards.
Probe::Probe(ViewFunc view, ProbeOptions options)
    : view_(std::move(view)), options_(std::move(options)), clock_(base::Now()) {
  surface_ = std::make_unique<detail::Surface>(options_.Fonts);
  surface_->hooks.set_clipboard = [this](std::string_view text) {
    clipboard_.assign(text);
    if (options_.OnCopy) options_.OnCopy(text);
  };
  surface_->hooks.move_window = [this](float dx, float dy) {
    moved_.X += dx;
    moved_.Y += dy;
    if (options_.OnMove) options_.OnMove(dx, dy);
  };
  detail::ContextScope scope(surface_->Context());
  ImGuiIO& io = ImGui::GetIO();
  // Maps each key to itself, so Frame can use the step's key value directly as a KeysDown index.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
}

Probe::~Probe() = default;

void Probe::Pass() {
  // With nothing queued, the last step is played again, so the pointer and held buttons stay as
  // they were.
  if (steps_.empty()) steps_.push_back(last_);
  while (!steps_.empty()) {
    Step s = steps_.front();
    steps_.pop_front();
    Frame(s);
    last_ = s;
    last_.key_down = false;
  }
  snapshot_stale_ = true;
}

const std::vector<ProbeNode>& Probe::Nodes() const {
  if (snapshot_stale_) Snapshot();
  return nodes_;
}

void Probe::Frame(const Step& step) {
  // ImGui's own clock (double clicks, key repeat) moves with the probe's.
  const base::Duration dt = kFrame + pending_time_;
  // Advanced time counts for both in.now and DeltaTime: after Advance with 500 ms, this frame is
  // built 516 ms after the one before and ImGui gets 0.516 s. Clearing it returns later frames to
  // 16 ms.
  clock_ += pending_time_;
  pending_time_ = {};
  detail::FrameInput in;
  in.window_size = options_.WindowSize;
  in.dark = options_.Dark;
  in.backdrop = options_.Backdrop;
  in.reduce_transparency = options_.ReduceTransparency;
  in.title_bar_height = options_.TitleBarHeight;
  in.inset_left = options_.TitleBarInsetLeft;
  in.inset_right = options_.TitleBarInsetRight;
  in.now = clock_;
  surface_->Build(view_, in);
  // Done before NewFrame, since ImGui locks its font atlas while a frame is open.
  if (surface_->Fonts().HasPending()) (void)surface_->Fonts().Rebuild();

  detail::ContextScope scope(surface_->Context());
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(options_.WindowSize.Width, options_.WindowSize.Height);
  io.DeltaTime = std::chrono::duration<float>(dt).count();
  // Steps are in screen terms: a dragged window follows the pointer.
  io.MousePos = step.valid ? ImVec2(step.mouse.X - moved_.X, step.mouse.Y - moved_.Y) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = step.down[b];
  for (bool& k : io.KeysDown) k = false;
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
  if (step.key_down) {
    io.KeysDown[static_cast<int>(step.key.Key)] = true;
    io.KeyCtrl = step.key.Ctrl;
    io.KeyShift = step.key.Shift;
    io.KeyAlt = step.key.Alt;
    io.KeySuper = step.key.Super;
  }
  ImGui::NewFrame();
  surface_->Draw();
  ImGui::Render();
  // Handlers run once the frame is closed, so what they change shows in the next frame's Build.
  surface_->RunHandlers();
  ++frames_;
  clock_ += kFrame;
}

void Probe::Snapshot() const {
  snapshot_stale_ = false;
  const detail::Tree& tree = surface_->tree();
  const detail::ElementStates& st = surface_->states();
  // Cleared so that every Text starts empty; the loop below appends to the ancestors' texts.
  nodes_.clear();
  nodes_.resize(tree.nodes.size());
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const detail::Node& n = tree.nodes[i];
    ProbeNode& p = nodes_[i];
    p.Kind = n.kind;
    p.Style = n.style;
    p.Rect = n.rect;
    p.Background = n.r_background;
    p.TextColor = n.r_color;
    p.FontSize = n.r_font_size;
    p.Weight = n.r_weight;
    p.Enabled = !n.r_disabled;
    p.Visible = n.visible;
    p.Hovered = st.IsHovered(n.id);
    p.Pressed = st.pressed == n.id;
    p.Focused = st.focused == n.id;
    p.Clickable = n.kind == gui::Kind::Button || n.on_click != detail::kNone;
    p.DragRegion = n.drag_region;
    p.Tooltip = tree.Str(n.tooltip);
    p.TooltipShown = st.tooltip == n.id && st.tooltip_shown;
    p.Label = tree.Str(n.label);
    p.Cursor = n.cursor;
    p.ID = n.id;
    p.Index = static_cast<int>(i);
    p.Parent = n.parent == detail::kNone ? -1 : static_cast<int>(n.parent);
    if (n.kind == gui::Kind::Text) {
      std::string_view text = tree.Str(n.text);
      p.Text = text;
      for (const detail::TextLine& l : detail::LinesOf(tree, n)) p.Lines.emplace_back(text.substr(l.Begin, l.End - l.Begin));
      // Adds the text to every ancestor. A button holding "Save" and "All" ends up with "Save
      // All", and the root gathers the texts of the whole window.
      for (uint32_t a = n.parent; a != detail::kNone; a = tree.nodes[a].parent) {
        std::string& t = nodes_[a].Text;
        if (!t.empty()) t += ' ';
        t += text;
      }
    }
  }
}

template <class P>
const ProbeNode* Probe::First(P pred) const {
  for (const ProbeNode& n : Nodes()) {
    if (pred(n)) return &n;
  }
  return nullptr;
}

// The root is skipped because it gathers all texts and would match whenever the window holds just
// one. Any other container holding only that text still comes before it.
const ProbeNode* Probe::Find(std::string_view text) const {
  return First([&](const ProbeNode& n) { return n.Text == text && n.Index != 0; });
}

const ProbeNode* Probe::FindText(std::string_view text) const {
  return First([&](const ProbeNode& n) { return n.Kind == gui::Kind::Text && n.Text == text; });
}

const ProbeNode* Probe::FindByLabel(std::string_view label) const {
  return First([&](const ProbeNode& n) { return n.Label == label; });
}

const ProbeNode* Probe::FindByTooltip(std::string_view tooltip) const {
  return First([&](const ProbeNode& n) { return n.Tooltip == tooltip; });
}

std::vector<const ProbeNode*> Probe::FindAll(gui::Kind kind) const {
  std::vector<const ProbeNode*> out;
  for (const ProbeNode& n : Nodes()) {
    if (n.Kind == kind) out.push_back(&n);
  }
  return out;
}

std::vector<const ProbeNode*> Probe::Children(const ProbeNode& parent) const {
  std::vector<const ProbeNode*> out;
  for (const ProbeNode& n : Nodes()) {
    if (n.Parent == parent.Index) out.push_back(&n);
  }
  return out;
}

const Theme& Probe::InstalledTheme() const { return surface_->theme(); }

// Frame undoes this when the step is played: with the window moved by 30, a click at x 100 is
// queued at 130 and reaches ImGui as 100.
Point Probe::Screen(Point local) const { return {local.X + moved_.X, local.Y + moved_.Y}; }

void Probe::MoveMouse(Point p) {
  Step s;
  s.mouse = Screen(p);
  steps_.push_back(s);
}

void Probe::Hover(const ProbeNode& node) { MoveMouse(node.Rect.Center()); }

void Probe::Leave() {
  Step s;
  s.valid = false;
  steps_.push_back(s);
}

// ImGui recognises a press or release by comparing frames, so arriving, pressing and releasing
// take a frame each.
void Probe::QueueClick(Point at, int button) {
  Step s;
  s.mouse = Screen(at);
  steps_.push_back(s);
  s.down[button] = true;
  steps_.push_back(s);
  s.down[button] = false;
  steps_.push_back(s);
}

void Probe::Click(const ProbeNode& node) { QueueClick(node.Rect.Center(), 0); }

void Probe::RightClick(const ProbeNode& node) { QueueClick(node.Rect.Center(), 1); }

// Takes five frames; the second press comes 32 ms after the first, inside ImGui's default
// double-click time of 0.3 s.
void Probe::DoubleClick(const ProbeNode& node) {
  QueueClick(node.Rect.Center(), 0);
  Step s;
  s.mouse = Screen(node.Rect.Center());
  s.down[0] = true;
  steps_.push_back(s);
  s.down[0] = false;
  steps_.push_back(s);
}

// The path is fixed in screen terms when queued, so a window that moves with the pointer does not
// lengthen it. A dx of 100 visits 25, 50, 75 and 100 before the button is released.
void Probe::Drag(const ProbeNode& node, float dx, float dy) {
  Point start = Screen(node.Rect.Center());
  Step s;
  s.mouse = start;
  steps_.push_back(s);
  s.down[0] = true;
  steps_.push_back(s);
  constexpr int kSteps = 4;
  for (int i = 1; i <= kSteps; ++i) {
    float f = static_cast<float>(i) / kSteps;
    s.mouse = {start.X + dx * f, start.Y + dy * f};
    steps_.push_back(s);
  }
  s.down[0] = false;
  steps_.push_back(s);
}

// Focused is read from the caller's snapshot, so for an unfocused node a second Key queued before
// the next pass clicks it again. The key is down for one frame and up in the next.
void Probe::Key(const ProbeNode& node, KeyEvent key) {
  if (!node.Focused) Click(node);
  Step s;
  s.mouse = Screen(node.Rect.Center());
  s.key = key;
  s.key_down = true;
  steps_.push_back(s);
  s.key_down = false;
  steps_.push_back(s);
}

}  // namespace quorlex::platform::gui
