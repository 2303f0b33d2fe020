// The per-pass view tree: what a window's view function builds.
//
// Model
// - Immediate mode: a window's view function is called for every pass of that
//   window (after input, after a posted update, after a redraw request) and
//   rebuilds the whole element tree. Nothing of the tree survives the pass
//   except the toolkit's own element states (hover, press, focus, text
//   selection), which are kept under each element's identity.
// - Identity is the key path: an element's parent identity plus its own key
//   (ViewContext::Key) or, without one, its position among its siblings. Give
//   keys to elements of lists whose rows come and go.
// - A pass: the view builds the tree; the toolkit measures, then arranges,
//   then hit-tests and paints it through ImGui's draw list and item logic.
//   Event handlers run at the end of the pass, on the UI thread, and may
//   change application state directly; the window is drawn again so the
//   change shows in the next pass. State queries (El::Hovered, El::Pressed)
//   answer from the previous pass.
//
// Sizes, paddings, gaps and radii are device-independent units; font sizes
// are the same units (an em). Paddings and margins are (top, right, bottom,
// left) or (vertical, horizontal).
//
// Threading: UI thread only. An El is valid until the end of the pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/gui/color.h"
#include "internal/platform/gui/geometry.h"
#include "internal/platform/gui/painter.h"
#include "internal/platform/gui/theme.h"

namespace quorlex::platform::gui {

class Window;
namespace detail {
struct Tree;
struct Pass;
}  // namespace detail

enum class Kind : uint8_t { Row, Column, Box, Text, Button, Spacer };

// Cross-axis placement of children (for a box: both axes).
enum class Alignment : uint8_t { Start, Center, End, Stretch };
// Main-axis placement of children when none of them grows.
enum class Justify : uint8_t { Start, Center, End, SpaceBetween };
enum class TextAlign : uint8_t { Start, Center, End };
enum class ButtonStyle : uint8_t { Normal, Primary, Bare };
enum class CursorShape : uint8_t { Default, Hand, Text, Move, ResizeEW, ResizeNS, NotAllowed };

enum class KeyCode : uint8_t {
  Tab, Left, Right, Up, Down, PageUp, PageDown, Home, End, Insert, Delete, Backspace,
  Space, Enter, Escape, KeypadEnter, A, C, V, X, Y, Z,
};
struct KeyEvent {
  KeyCode Key = KeyCode::Enter;
  bool Ctrl = false;
  bool Shift = false;
  bool Alt = false;
  bool Super = false;
};

struct TextShadow {
  float OffsetX = 0;
  float OffsetY = 1;
  float Blur = 3;
  Color ShadowColor;
  bool operator==(const TextShadow&) const = default;
};

// Offsets from the parent's edges for an absolutely placed element; a side
// without a value is free.
struct Inset {
  std::optional<float> Top, Right, Bottom, Left;
};

using Action = std::function<void()>;
using KeyHandler = std::function<void(const KeyEvent&)>;
using PaintFunc = std::function<void(Painter&, const Rect&)>;

// A handle on one element of the current pass. Setters return the handle so
// they chain; they may be called after the element's children were built.
class El {
 public:
  El(detail::Tree* tree, uint32_t index) : tree_(tree), index_(index) {}

  // Size. Without a fixed size an element takes its content's size.
  El Width(float w) const;
  El Height(float h) const;
  El MinWidth(float w) const;
  El MinHeight(float h) const;
  El MaxWidth(float w) const;
  El MaxHeight(float h) const;
  El Fill() const;        // both axes: all the space the parent offers
  El FillWidth() const;
  El FillHeight() const;
  El Grow(float factor = 1) const;  // share of the parent's free main-axis space

  // Box model.
  El Padding(float all) const;
  El Padding(float vertical, float horizontal) const;
  El Padding(float top, float right, float bottom, float left) const;
  El Margin(float all) const;
  El Margin(float vertical, float horizontal) const;
  El Margin(float top, float right, float bottom, float left) const;
  El Gap(float gap) const;
  El AlignItems(Alignment a) const;
  El CenterItems() const { return AlignItems(Alignment::Center); }
  El JustifyContent(Justify j) const;
  El Background(Color c) const;
  El Gradient(float angle_degrees, Color from, Color to) const;
  El Border(float width, Color c) const;
  El Border(const Edges& widths, Color c) const;
  El Radius(float r) const;
  El Radius(const Radii& r) const;
  El Clip() const;
  El Absolute(const Inset& inset) const;  // out of the flow, placed in the parent

  // Text style; inherited by descendants unless they set their own.
  El FontSize(float size) const;
  El Weight(int weight) const;  // 600 and above draw the bold face
  El TextColor(Color c) const;  // also the painter's TextColor for icons
  El LineHeight(float factor) const;  // multiple of the font size
  El AlignText(TextAlign a) const;
  El MaxLines(int lines) const;  // text beyond is cut off
  El Shadow(const TextShadow& s) const;
  El TabularFigures(bool on = true) const;
  El Selectable(bool on = true) const;  // drag to select, Ctrl+C copies

  // Interaction.
  El OnClick(Action a) const;
  El OnRightClick(Action a) const;
  El OnDoubleClick(Action a) const;  // also when a descendant is double-clicked
  El OnKey(KeyHandler h) const;      // keys while the element has the focus
  El OnPaint(PaintFunc p) const;     // drawn over the background, under the children
  El Tooltip(std::string_view text) const;
  El Label(std::string_view text) const;  // accessible label
  El Cursor(CursorShape c) const;
  El DragRegion() const;  // pressing and dragging moves the window
  El Disabled(bool disabled = true) const;

  // States from the previous pass.
  bool Hovered() const;
  bool Pressed() const;
  bool Focused() const;

  uint32_t Index() const { return index_; }

 private:
  friend class ViewContext;
  detail::Tree* tree_;
  uint32_t index_;
};

// What a view function receives: the builder of the pass's element tree and
// what the toolkit knows about the window for this pass.
class ViewContext {
 public:
  explicit ViewContext(detail::Pass* pass) : pass_(pass) {}

  // Containers. The children function adds the children.
  template <class F> El Row(F&& children) { return Container(Kind::Row, ButtonStyle::Normal, std::forward<F>(children)); }
  template <class F> El Column(F&& children) { return Container(Kind::Column, ButtonStyle::Normal, std::forward<F>(children)); }
  template <class F> El Box(F&& children) { return Container(Kind::Box, ButtonStyle::Normal, std::forward<F>(children)); }
  El Row() { return Leaf(Kind::Row); }
  El Column() { return Leaf(Kind::Column); }
  El Box() { return Leaf(Kind::Box); }

  El Text(std::string_view text);
  // A button showing a text.
  El Button(std::string_view text, ButtonStyle style = ButtonStyle::Normal);
  El PrimaryButton(std::string_view text) { return Button(text, ButtonStyle::Primary); }
  // A button whose content (a row) the view builds; a bare button has no look
  // of its own beyond what the view sets.
  template <class F> El Button(ButtonStyle style, F&& children) {
    return Container(Kind::Button, style, std::forward<F>(children));
  }
  template <class F> El BareButton(F&& children) { return Button(ButtonStyle::Bare, std::forward<F>(children)); }
  El Spacer();  // flexible: takes the free main-axis space
  El Paint(PaintFunc paint);  // a box with a custom draw function

  // The key of the next element created.
  void Key(uint64_t key);
  void Key(std::string_view key);
  // The element whose children are being built (the window root outside).
  El Current() const;

  // The stock theme record for the window's current appearance.
  const Theme& DefaultTheme() const;
  // Installs the theme record for the rest of this pass.
  void SetTheme(const Theme& theme);
  const Theme& CurrentTheme() const;
  bool BackdropInForce() const;
  bool ReduceTransparency() const;

  Size WindowSize() const;  // the content area
  float ContentWidth() const { return WindowSize().Width; }
  // For a window with a hidden title bar: the system title bar's height and
  // the widths it reserves left and right (0 where there is none).
  float TitleBarHeight() const;
  float TitleBarInsetLeft() const;
  float TitleBarInsetRight() const;

  // Writes text to the clipboard. A context is a small value: a handler that
  // copies captures it by value.
  void CopyText(std::string_view text);

 private:
  template <class F> El Container(Kind kind, ButtonStyle style, F&& children) {
    El el = Begin(kind, style);
    children();
    End();
    return el;
  }
  El Leaf(Kind kind);
  El Begin(Kind kind, ButtonStyle style);
  void End();

  detail::Pass* pass_;
};

using ViewFunc = std::function<void(ViewContext&)>;

}  // namespace quorlex::platform::gui
