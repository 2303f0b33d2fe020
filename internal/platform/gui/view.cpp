/*
 * Builds the element tree of one pass. ViewContext::Begin appends a node under the innermost open
 * element and End closes it, so the tree follows the nesting of the calls; El is a light handle of
 * tree and index whose setters write into that node. Handlers, gradients and other rarer data go
 * into lists of the tree, with only an index in the node. Ids are mixed from the parent's id and
 * the position or key, which lets hover, press and focus states find the same element in a later
 * pass.
 */
#include "internal/platform/gui/view.h"

#include "internal/platform/gui/detail/tree.h"

namespace quorlex::platform::gui {
namespace detail {

// Combines both inputs, then scrambles them with the SplitMix64 finaliser, so neighbouring parts
// such as 0 and 1 give very different ids. A result of 0 becomes 1, so no id made here is 0.
uint64_t MixID(uint64_t parent, uint64_t part) {
  uint64_t z = parent ^ (part + 0x9e3779b97f4a7c15ULL + (parent << 6) + (parent >> 2));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z == 0 ? 1 : z;
}

uint64_t HashKey(std::string_view key) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace detail

using detail::Node;

namespace {

template <class F>
El Set(detail::Tree* tree, uint32_t index, F&& f) {
  f(tree->at(index));
  return El(tree, index);
}

}  // namespace

// Defines a setter that writes into the node and returns an El for the same node, so calls chain
// and a later call overrides an earlier one. It is const because it changes the tree, not the
// handle.
#define QUORLEX_SETTER(sig, body) \
  El El::sig const { return Set(tree_, index_, [&](Node& n) { body; }); }

QUORLEX_SETTER(Width(float w), n.width = w)
QUORLEX_SETTER(Height(float h), n.height = h)
QUORLEX_SETTER(MinWidth(float w), n.min_w = w)
QUORLEX_SETTER(MinHeight(float h), n.min_h = h)
QUORLEX_SETTER(MaxWidth(float w), n.max_w = w)
QUORLEX_SETTER(MaxHeight(float h), n.max_h = h)
QUORLEX_SETTER(Fill(), n.fill_w = n.fill_h = true)
QUORLEX_SETTER(FillWidth(), n.fill_w = true)
QUORLEX_SETTER(FillHeight(), n.fill_h = true)
QUORLEX_SETTER(Grow(float factor), n.grow = factor)
QUORLEX_SETTER(Padding(float all), n.padding = Edges::All(all))
QUORLEX_SETTER(Padding(float v, float h), n.padding = Edges::Symmetric(v, h))
QUORLEX_SETTER(Padding(float t, float r, float b, float l), n.padding = Edges(t, r, b, l))
QUORLEX_SETTER(Margin(float all), n.margin = Edges::All(all))
QUORLEX_SETTER(Margin(float v, float h), n.margin = Edges::Symmetric(v, h))
QUORLEX_SETTER(Margin(float t, float r, float b, float l), n.margin = Edges(t, r, b, l))
QUORLEX_SETTER(Gap(float gap), n.gap = gap)
QUORLEX_SETTER(AlignItems(Alignment a), n.align = a)
QUORLEX_SETTER(JustifyContent(Justify j), n.justify = j)
QUORLEX_SETTER(Background(Color c), n.background = c)
QUORLEX_SETTER(Border(float width, Color c), n.border = Edges::All(width); n.border_color = c)
QUORLEX_SETTER(Border(const Edges& widths, Color c), n.border = widths; n.border_color = c)
QUORLEX_SETTER(Radius(float r), n.radii = Radii::All(r))
QUORLEX_SETTER(Radius(const Radii& r), n.radii = r)
QUORLEX_SETTER(Clip(), n.clip = true)
QUORLEX_SETTER(FontSize(float size), n.font_size = size)
QUORLEX_SETTER(Weight(int weight), n.weight = static_cast<int16_t>(weight))
QUORLEX_SETTER(TextColor(Color c), n.color = c; n.has_color = true)
QUORLEX_SETTER(LineHeight(float factor), n.line_height = factor)
QUORLEX_SETTER(AlignText(TextAlign a), n.text_align = a)
QUORLEX_SETTER(MaxLines(int lines), n.max_lines = lines)
QUORLEX_SETTER(TabularFigures(bool on), n.tabular = on ? 1 : 0)
QUORLEX_SETTER(Selectable(bool on), n.selectable = on)
QUORLEX_SETTER(Cursor(CursorShape c), n.cursor = c)
QUORLEX_SETTER(DragRegion(), n.drag_region = true)
QUORLEX_SETTER(Disabled(bool disabled), n.disabled = disabled)
#undef QUORLEX_SETTER

namespace {

// Stores f in the pass's list and its index in the node's field.
template <class T>
void Attach(detail::Tree* tree, uint32_t index, std::vector<T>& list, uint32_t Node::*field, T f) {
  // A second call for the same field leaves the first entry in the list unused and points the node
  // to the new one. The index is taken after the push, so the third entry gets 2.
  list.push_back(std::move(f));
  tree->at(index).*field = static_cast<uint32_t>(list.size() - 1);
}

}  // namespace

El El::OnClick(Action a) const {
  Attach(tree_, index_, tree_->actions, &Node::on_click, std::move(a));
  return *this;
}

El El::OnRightClick(Action a) const {
  Attach(tree_, index_, tree_->actions, &Node::on_right_click, std::move(a));
  return *this;
}

El El::OnDoubleClick(Action a) const {
  Attach(tree_, index_, tree_->actions, &Node::on_double_click, std::move(a));
  return *this;
}

El El::OnKey(KeyHandler h) const {
  Attach(tree_, index_, tree_->key_handlers, &Node::on_key, std::move(h));
  return *this;
}

El El::OnPaint(PaintFunc p) const {
  Attach(tree_, index_, tree_->painters, &Node::on_paint, std::move(p));
  return *this;
}

El El::Gradient(float angle_degrees, Color from, Color to) const {
  Attach(tree_, index_, tree_->gradients, &Node::gradient, detail::GradientSpec{angle_degrees, from, to});
  return *this;
}

El El::Absolute(const Inset& inset) const {
  Attach(tree_, index_, tree_->insets, &Node::inset, inset);
  return *this;
}

El El::Shadow(const TextShadow& s) const {
  Attach(tree_, index_, tree_->shadows, &Node::shadow, s);
  return *this;
}

El El::Tooltip(std::string_view text) const {
  tree_->at(index_).tooltip = tree_->Store(text);
  return *this;
}

El El::Label(std::string_view text) const {
  tree_->at(index_).label = tree_->Store(text);
  return *this;
}

// These look the id up in states, not in the layout, so a view can ask while it is still building;
// a tree without states answers no.
bool El::Hovered() const { return tree_->states && tree_->states->IsHovered(tree_->at(index_).id); }
bool El::Pressed() const { return tree_->states && tree_->states->pressed == tree_->at(index_).id; }
bool El::Focused() const { return tree_->states && tree_->states->focused == tree_->at(index_).id; }

El ViewContext::Begin(Kind kind, ButtonStyle style) {
  detail::Tree& tree = *pass_->tree;
  uint32_t parent = pass_->open.back();
  uint32_t index = static_cast<uint32_t>(tree.nodes.size());
  // Keyed children count too, so an unkeyed sibling after them changes its id when their number
  // changes.
  uint32_t ordinal = pass_->child_count.back()++;
  // Without a key, a third child whose kind has the value 4 gets 2 << 8 | 4 = 516, so position and
  // kind decide the id. With a key neither does: the element keeps its id when moved among its
  // siblings, and two equal keys under one parent give the same id.
  uint64_t part = pass_->has_key ? detail::MixID(pass_->key, 0x6b6579) : (uint64_t{ordinal} << 8 | uint64_t(kind));
  // Cleared at once, so the key does not pass to this element's children.
  pass_->has_key = false;
  Node& n = tree.nodes.emplace_back();
  n.kind = kind;
  n.style = style;
  n.parent = parent;
  Node& p = tree.at(parent);
  n.id = detail::MixID(p.id, part);
  // Appends to the parent's child list without a walk: the parent holds first and last, and each
  // sibling holds next.
  if (p.last == detail::kNone) {
    p.first = index;
  } else {
    tree.at(p.last).next = index;
  }
  p.last = index;
  // Set while the element is made, so the caller's own setters, which run later, override these
  // defaults.
  if (kind == Kind::Button && style != ButtonStyle::Bare) {
    n.padding = Edges::Symmetric(5, 12);
    n.align = Alignment::Center;
    n.justify = Justify::Center;
    n.gap = 6;
  }
  pass_->open.push_back(index);
  pass_->child_count.push_back(0);
  return El(&tree, index);
}

// Every Begin needs one End. Both stacks must shrink together, or later elements get the wrong
// parent or ordinal.
void ViewContext::End() {
  pass_->open.pop_back();
  pass_->child_count.pop_back();
}

El ViewContext::Leaf(Kind kind) {
  El el = Begin(kind, ButtonStyle::Normal);
  End();
  return el;
}

El ViewContext::Text(std::string_view text) {
  El el = Leaf(Kind::Text);
  pass_->tree->at(el.Index()).text = pass_->tree->Store(text);
  return el;
}

// The caption is a Text child, but the returned El is the button, so chained setters act on the
// button itself.
El ViewContext::Button(std::string_view text, ButtonStyle style) {
  El el = Begin(Kind::Button, style);
  Text(text);
  End();
  return el;
}

El ViewContext::Spacer() { return Leaf(Kind::Spacer).Grow(1); }

El ViewContext::Paint(PaintFunc paint) { return Leaf(Kind::Box).OnPaint(std::move(paint)); }

// The key waits for the next Begin, whatever element that makes; a second call before it replaces
// the key.
void ViewContext::Key(uint64_t key) {
  pass_->has_key = true;
  pass_->key = key;
}

void ViewContext::Key(std::string_view key) { Key(detail::HashKey(key)); }

El ViewContext::Current() const { return El(pass_->tree, pass_->open.back()); }

const Theme& ViewContext::DefaultTheme() const { return pass_->default_theme; }
// Replaces only the pass's current theme; DefaultTheme still returns the record the pass was
// given.
void ViewContext::SetTheme(const Theme& theme) { pass_->theme = theme; }
const Theme& ViewContext::CurrentTheme() const { return pass_->theme; }
bool ViewContext::BackdropInForce() const { return pass_->input.backdrop; }
bool ViewContext::ReduceTransparency() const { return pass_->input.reduce_transparency; }
Size ViewContext::WindowSize() const { return pass_->input.window_size; }
float ViewContext::TitleBarHeight() const { return pass_->input.title_bar_height; }
float ViewContext::TitleBarInsetLeft() const { return pass_->input.inset_left; }
float ViewContext::TitleBarInsetRight() const { return pass_->input.inset_right; }

void ViewContext::CopyText(std::string_view text) {
  // Without a copy_text hook the text is dropped.
  if (pass_->copy_text) pass_->copy_text(text);
}

}  // namespace quorlex::platform::gui
