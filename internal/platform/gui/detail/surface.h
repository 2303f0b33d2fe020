// The pass engine of one window, shared by real windows and the probe: one
// ImGui context over the shared font atlas, the element tree of the last
// pass and the element states kept between passes.
//
// A pass, in this order:
//   Build      the view builds the tree; styles are resolved and the glyphs
//              in use are noted (no ImGui frame may be open: the caller may
//              rebuild the atlas afterwards);
//   (caller)   the backends' NewFrame, then ImGui::NewFrame;
//   Draw       layout, hit-testing through ImGui's item logic, painting into
//              the draw list, tooltips;
//   (caller)   ImGui::Render and drawing;
//   RunHandlers the event handlers the pass collected.
// Threading: UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/platform/gui/detail/tree.h"
#include "internal/platform/gui/fonts.h"

struct ImGuiContext;

namespace quorlex::platform::gui::detail {

struct SurfaceHooks {
  std::function<void(std::string_view)> set_clipboard;
  // A press on a drag region at a point of the window. A window that follows
  // the pointer itself (even outside, where ImGui loses it) takes this;
  // otherwise the surface reports each move through move_window.
  std::function<void(Point grab)> begin_drag;
  std::function<void(float dx, float dy)> move_window;
};

class Surface {
 public:
  explicit Surface(std::shared_ptr<FontAtlas> fonts);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  ImGuiContext* Context() const { return ctx_; }
  FontAtlas& Fonts() const { return *fonts_; }

  void Build(const ViewFunc& view, const FrameInput& in);
  void Draw();
  // Runs the collected handlers; returns how many ran.
  size_t RunHandlers();

  // A later moment at which the window wants a pass without new input
  // (a tooltip that is due).
  std::optional<base::TimePoint> NextWake() const { return next_wake_; }

  const Tree& tree() const { return tree_; }
  const ElementStates& states() const { return states_; }
  const Theme& theme() const { return pass_.theme; }

  SurfaceHooks hooks;

 private:
  struct PendingKey {
    uint32_t handler;
    KeyEvent event;
  };

  void Interact();
  void Paint();
  void PaintText(const Node& n, float opacity);
  void ShowTooltip();
  uint32_t FindByID(uint64_t id) const;

  std::shared_ptr<FontAtlas> fonts_;
  ImGuiContext* ctx_ = nullptr;
  Tree tree_;
  ElementStates states_;
  Pass pass_;
  std::vector<uint32_t> pending_actions_;
  std::vector<PendingKey> pending_keys_;
  std::optional<base::TimePoint> next_wake_;
};

}  // namespace quorlex::platform::gui::detail
