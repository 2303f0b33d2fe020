// A headless window for tests: runs a view function through the same pass
// engine as a real window (ImGui item logic, layout, painting into draw
// lists) without X or OpenGL, exposes the laid-out tree after each pass, and
// plays queued input (click, right click, double click, drag, key) over the
// frames it needs in the next pass.
//
//   auto probe = Probe::New(view).value();
//   probe->Pass();
//   probe->Click(*probe->Find("Start"));
//   probe->Pass();            // the click's handler has run at its end
//
// Found nodes are copies, valid until the next Pass. The clock of a probe
// advances 16 ms per frame, and by Advance.
// Threading: the thread that uses it.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/platform/gui/fonts.h"
#include "internal/platform/gui/view.h"

namespace quorlex::platform::gui {
namespace detail {
class Surface;
}

struct ProbeOptions {
  Size WindowSize{800, 600};
  bool Dark = false;
  bool Backdrop = false;
  bool ReduceTransparency = false;
  float TitleBarHeight = 0;
  float TitleBarInsetLeft = 0;
  float TitleBarInsetRight = 0;
  // Default: one atlas per process over the default font files.
  std::shared_ptr<FontAtlas> Fonts;
  // Called besides recording (a fake window forwards them to its host).
  std::function<void(std::string_view)> OnCopy;
  std::function<void(float dx, float dy)> OnMove;
};

struct ProbeNode {
  gui::Kind Kind = gui::Kind::Box;
  ButtonStyle Style = ButtonStyle::Normal;
  std::string Text;  // a text's own; a button's or container's: its texts joined by spaces
  std::vector<std::string> Lines;  // a text's lines after wrapping and cutting
  gui::Rect Rect;
  Color Background;  // what was painted, with a button's hover and press looks
  Color TextColor;
  float FontSize = 0;
  int Weight = 400;
  bool Enabled = true;
  bool Visible = true;  // some of it shows: not cut away by clipping or the window edge
  bool Hovered = false;
  bool Pressed = false;
  bool Focused = false;
  bool Clickable = false;
  bool DragRegion = false;
  std::string Tooltip;
  bool TooltipShown = false;  // its delay has passed while hovered
  std::string Label;
  CursorShape Cursor = CursorShape::Default;
  uint64_t ID = 0;
  int Index = 0;
  int Parent = -1;
};

// The process-wide atlas over the default fonts (built on first use).
base::Result<std::shared_ptr<FontAtlas>> DefaultFonts();

class Probe {
 public:
  static base::Result<std::unique_ptr<Probe>> New(ViewFunc view, ProbeOptions options = {});
  ~Probe();

  void Pass();

  const std::vector<ProbeNode>& Nodes() const;
  const ProbeNode& Root() const { return Nodes().front(); }
  // The first node (in tree order) whose Text equals text; buttons before
  // the texts inside them.
  const ProbeNode* Find(std::string_view text) const;
  const ProbeNode* FindText(std::string_view text) const;  // text elements only
  const ProbeNode* FindByLabel(std::string_view label) const;
  const ProbeNode* FindByTooltip(std::string_view tooltip) const;
  std::vector<const ProbeNode*> FindAll(gui::Kind kind) const;
  std::vector<const ProbeNode*> Children(const ProbeNode& parent) const;

  // Input for the next pass, at the node's centre.
  void Hover(const ProbeNode& node);
  void MoveMouse(Point p);
  void Leave();  // the pointer leaves the window
  void Click(const ProbeNode& node);
  void RightClick(const ProbeNode& node);
  void DoubleClick(const ProbeNode& node);
  void Drag(const ProbeNode& node, float dx, float dy);
  // Clicks the node to focus it (unless it has the focus) and presses the key.
  void Key(const ProbeNode& node, KeyEvent key);

  void Advance(base::Duration d) { pending_time_ += d; }
  void SetWindowSize(Size s) { options_.WindowSize = s; }
  void SetDark(bool dark) { options_.Dark = dark; }
  void SetBackdrop(bool in_force) { options_.Backdrop = in_force; }
  void SetReduceTransparency(bool on) { options_.ReduceTransparency = on; }
  void SetTitleBar(float height, float inset_left, float inset_right) {
    options_.TitleBarHeight = height;
    options_.TitleBarInsetLeft = inset_left;
    options_.TitleBarInsetRight = inset_right;
  }

  // What the pass engine handed to the window.
  const std::string& Clipboard() const { return clipboard_; }
  Point WindowMoved() const { return moved_; }
  int Frames() const { return frames_; }
  const Theme& InstalledTheme() const;
  FontAtlas& Fonts() const { return *options_.Fonts; }

 private:
  struct Step {
    Point mouse;
    bool valid = true;
    bool down[3] = {false, false, false};
    KeyEvent key;
    bool key_down = false;
  };

  Probe(ViewFunc view, ProbeOptions options);
  void Frame(const Step& step);
  void Snapshot() const;
  void QueueClick(Point at, int button);
  template <class P> const ProbeNode* First(P pred) const;
  Point Screen(Point local) const;

  ViewFunc view_;
  ProbeOptions options_;
  std::unique_ptr<detail::Surface> surface_;
  std::deque<Step> steps_;
  Step last_{{-1, -1}, false};
  mutable std::vector<ProbeNode> nodes_;  // made on first use after a pass
  mutable bool snapshot_stale_ = true;
  std::string clipboard_;
  Point moved_;
  int frames_ = 0;
  base::TimePoint clock_{};
  base::Duration pending_time_{};  // added to the next frame's time step
};

}  // namespace quorlex::platform::gui
