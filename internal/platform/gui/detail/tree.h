// The element tree of one pass and the element states kept between passes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/platform/gui/detail/text_layout.h"
#include "internal/platform/gui/view.h"

namespace quorlex::platform::gui::detail {

inline constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
inline constexpr float kAuto = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct StrRef {
  uint32_t Offset = 0;
  uint32_t Size = 0;
  bool Empty() const { return Size == 0; }
};

struct GradientSpec {
  float Angle = 0;
  Color From;
  Color To;
};

struct Node {
  Kind kind = Kind::Box;
  ButtonStyle style = ButtonStyle::Normal;
  uint32_t parent = kNone, first = kNone, last = kNone, next = kNone;
  uint64_t id = 0;

  // Size and box model.
  float width = kAuto, height = kAuto;
  float min_w = 0, min_h = 0, max_w = kInfinity, max_h = kInfinity;
  float grow = 0;
  bool fill_w = false, fill_h = false;
  Edges padding, margin;
  float gap = 0;
  Alignment align = Alignment::Start;
  Justify justify = Justify::Start;
  Color background;
  uint32_t gradient = kNone;
  Edges border;
  Color border_color;
  Radii radii;
  bool clip = false;
  uint32_t inset = kNone;

  // Text style (inherited when unset).
  float font_size = kAuto, line_height = kAuto;
  int16_t weight = -1;
  int8_t tabular = -1;
  bool has_color = false;
  Color color;
  TextAlign text_align = TextAlign::Start;
  int32_t max_lines = 0;
  uint32_t shadow = kNone;
  bool selectable = false;

  StrRef text, tooltip, label;
  uint32_t on_click = kNone, on_right_click = kNone, on_double_click = kNone, on_key = kNone, on_paint = kNone;
  CursorShape cursor = CursorShape::Default;
  bool drag_region = false;
  bool disabled = false;

  // Resolved during the pass.
  float r_font_size = 13, r_line_height = 1.3f;
  int r_weight = 400;
  bool r_tabular = false;
  bool r_disabled = false;
  Color r_color;
  Color r_background;  // with the button's state look
  uint8_t variant = 0;

  // Layout.
  float cache_w = kAuto, cache_h = kAuto;
  Size cache_size;
  float lines_w = kAuto;  // content width the lines were broken for
  uint32_t lines_begin = 0, line_count = 0;
  Rect rect;
  Rect clip_rect;  // what of the window is visible to this element
  bool visible = true;
};

struct Tree {
  std::vector<Node> nodes;
  std::string strings;
  std::vector<Action> actions;
  std::vector<KeyHandler> key_handlers;
  std::vector<PaintFunc> painters;
  std::vector<TextShadow> shadows;
  std::vector<Inset> insets;
  std::vector<GradientSpec> gradients;
  std::vector<TextLine> lines;
  const struct ElementStates* states = nullptr;

  void Clear() {
    nodes.clear();
    strings.clear();
    actions.clear();
    key_handlers.clear();
    painters.clear();
    shadows.clear();
    insets.clear();
    gradients.clear();
    lines.clear();
  }
  StrRef Store(std::string_view s) {
    StrRef r{static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(s.size())};
    strings.append(s);
    return r;
  }
  std::string_view Str(StrRef r) const { return std::string_view(strings).substr(r.Offset, r.Size); }
  Node& at(uint32_t i) { return nodes[i]; }
  const Node& at(uint32_t i) const { return nodes[i]; }
};

// What survives between passes, by element identity.
struct ElementStates {
  std::vector<uint64_t> hovered;  // under the pointer, innermost last
  uint64_t pressed = 0;
  uint64_t focused = 0;
  uint64_t tooltip = 0;  // element whose tooltip is pending or shown
  base::TimePoint tooltip_since{};
  bool tooltip_shown = false;
  struct Selection {
    uint64_t id = 0;
    uint32_t anchor = 0;
    uint32_t caret = 0;
    bool dragging = false;
    std::string text;  // the element's text when selected, for copying
  } selection;
  uint64_t drag = 0;  // drag region being dragged
  Point drag_grab;

  bool IsHovered(uint64_t id) const {
    for (uint64_t h : hovered) {
      if (h == id) return true;
    }
    return false;
  }
};

// What the window tells the pass.
struct FrameInput {
  Size window_size;
  bool dark = false;
  bool backdrop = false;
  bool reduce_transparency = false;
  float title_bar_height = 0, inset_left = 0, inset_right = 0;
  base::TimePoint now{};
};

// One pass of one window: the builder's state.
struct Pass {
  Tree* tree = nullptr;
  std::vector<uint32_t> open;  // containers being built, root first
  std::vector<uint32_t> child_count;
  bool has_key = false;
  uint64_t key = 0;

  Theme theme;
  Theme default_theme;
  FrameInput input;
  std::function<void(std::string_view)> copy_text;
};

uint64_t MixID(uint64_t parent, uint64_t part);
uint64_t HashKey(std::string_view key);

}  // namespace quorlex::platform::gui::detail
