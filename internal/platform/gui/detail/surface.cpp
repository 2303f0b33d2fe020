/*
 * Runs one window's passes on an ImGui context of its own. Build has the view fill a fresh tree,
 * Draw lays it out, handles input, paints it and shows a tooltip, and RunHandlers then calls what
 * the input queued. Draw expects this context to be current with a frame begun. The queues hold
 * indices into the current tree, so RunHandlers must come before the next Build clears it. Hover,
 * focus, selection and tooltip timing outlive the tree in states_, tied to nodes by id.
 */
#include "internal/platform/gui/detail/surface.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "internal/platform/gui/detail/imgui_scope.h"
#include "imgui_internal.h"
#include "internal/platform/gui/detail/imgui_painter.h"
#include "internal/platform/gui/detail/layout.h"

namespace quorlex::platform::gui::detail {
namespace {

constexpr uint64_t kRootID = 0x51756f726c6578ULL;

// Folds the two halves of the id together: 0x0000000200000003 becomes 3 ^ 2 = 1. Equal halves
// would give 0, which ImGui reads as no item, so 1 stands in.
ImGuiID ToImID(uint64_t id) {
  auto v = static_cast<ImGuiID>(id ^ (id >> 32));
  return v == 0 ? 1 : v;
}

ImVec4 ToVec4(Color c) { return ImGui::ColorConvertU32ToFloat4(PackColor(c)); }

// Decides which nodes become ImGui items that can take a press. Double clicks, tooltips and
// cursors are not asked about here, as they are found from the rectangles alone.
bool Interactive(const Node& n) {
  return n.kind == Kind::Button || n.on_click != kNone || n.on_right_click != kNone || n.drag_region ||
         n.selectable || n.on_key != kNone;
}

ImGuiMouseCursor ToImCursor(CursorShape c) {
  switch (c) {
    case CursorShape::Hand: return ImGuiMouseCursor_Hand;
    case CursorShape::Text: return ImGuiMouseCursor_TextInput;
    case CursorShape::Move: return ImGuiMouseCursor_ResizeAll;
    case CursorShape::ResizeEW: return ImGuiMouseCursor_ResizeEW;
    case CursorShape::ResizeNS: return ImGuiMouseCursor_ResizeNS;
    case CursorShape::NotAllowed: return ImGuiMouseCursor_NotAllowed;
    case CursorShape::Default: break;
  }
  return ImGuiMouseCursor_Arrow;
}

// Must agree with the inner rectangle in Layouter::Arrange, or clicks on text would land on the
// wrong line or character.
Rect Inner(const Node& n) {
  return {n.rect.X + n.padding.Left + n.border.Left, n.rect.Y + n.padding.Top + n.border.Top,
          std::max(0.0f, n.rect.Width - n.padding.Horizontal() - n.border.Left - n.border.Right),
          std::max(0.0f, n.rect.Height - n.padding.Vertical() - n.border.Top - n.border.Bottom)};
}

// Key handlers receive just the keys listed here; others are never looked at.
constexpr std::pair<KeyCode, ImGuiKey> kKeys[] = {
    {KeyCode::Tab, ImGuiKey_Tab},           {KeyCode::Left, ImGuiKey_LeftArrow},
    {KeyCode::Right, ImGuiKey_RightArrow},  {KeyCode::Up, ImGuiKey_UpArrow},
    {KeyCode::Down, ImGuiKey_DownArrow},    {KeyCode::PageUp, ImGuiKey_PageUp},
    {KeyCode::PageDown, ImGuiKey_PageDown}, {KeyCode::Home, ImGuiKey_Home},
    {KeyCode::End, ImGuiKey_End},           {KeyCode::Insert, ImGuiKey_Insert},
    {KeyCode::Delete, ImGuiKey_Delete},     {KeyCode::Backspace, ImGuiKey_Backspace},
    {KeyCode::Space, ImGuiKey_Space},       {KeyCode::Enter, ImGuiKey_Enter},
    {KeyCode::Escape, ImGuiKey_Escape},     {KeyCode::KeypadEnter, ImGuiKey_KeyPadEnter},
    {KeyCode::A, ImGuiKey_A},               {KeyCode::C, ImGuiKey_C},
    {KeyCode::V, ImGuiKey_V},               {KeyCode::X, ImGuiKey_X},
    {KeyCode::Y, ImGuiKey_Y},               {KeyCode::Z, ImGuiKey_Z},
};

}  // namespace

Surface::Surface(std::shared_ptr<FontAtlas> fonts) : fonts_(std::move(fonts)) {
  // Saved before the new context exists, since ImGui makes a new context current when there was
  // none.
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext(fonts_->Atlas());
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from writing its settings and log files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.WindowRounding = 0;
  style.ItemSpacing = ImVec2(0, 0);
  fonts_->Attach(ctx_);
  ImGui::SetCurrentContext(prev);
}

Surface::~Surface() {
  fonts_->Detach(ctx_);
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::DestroyContext(ctx_);
  // If this context was the current one, prev now points to freed memory and must not be made
  // current again.
  if (prev != ctx_) ImGui::SetCurrentContext(prev);
}

void Surface::Build(const ViewFunc& view, const FrameInput& in) {
  // The queued indices point into the old tree's handlers, so they are dropped along with it.
  tree_.Clear();
  tree_.states = &states_;
  pending_actions_.clear();
  pending_keys_.clear();

  pass_.tree = &tree_;
  // The stack of open elements starts with index 0, the root added below, so the view's first
  // elements become its children.
  pass_.open.assign(1, 0);
  pass_.child_count.assign(1, 0);
  pass_.has_key = false;
  pass_.default_theme = in.dark ? StockDarkTheme() : StockLightTheme();
  pass_.theme = pass_.default_theme;
  pass_.input = in;
  pass_.copy_text = [this](std::string_view text) {
    if (hooks.set_clipboard) hooks.set_clipboard(text);
  };

  // The reference is good only until the view adds nodes, which may move the vector, so the root
  // is filled in completely before that.
  Node& root = tree_.nodes.emplace_back();
  root.kind = Kind::Column;
  root.id = kRootID;
  root.fill_w = root.fill_h = true;
  if (view) {
    ViewContext ctx(&pass_);
    view(ctx);
  }
  // Waits for the view to finish, so that all nodes exist and pass_.theme has its final value.
  ResolveStyles(tree_, pass_.theme, *fonts_);
}

uint32_t Surface::FindByID(uint64_t id) const {
  // An id of 0 means none, as in states_.focused when nothing has the focus.
  if (id == 0) return kNone;
  for (uint32_t i = 0; i < tree_.nodes.size(); ++i) {
    if (tree_.nodes[i].id == id) return i;
  }
  return kNone;
}

void Surface::Draw() {
  ImGuiStyle& style = ImGui::GetStyle();
  const Theme& t = pass_.theme;
  // These colours and the rounding serve the tooltip window; the root window draws no background.
  style.Colors[ImGuiCol_PopupBg] = ToVec4(t.Inverse);
  style.Colors[ImGuiCol_Text] = ToVec4(t.OnInverse);
  style.Colors[ImGuiCol_Border] = ImVec4(0, 0, 0, 0);
  style.WindowRounding = t.CornerRadius;

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(pass_.input.window_size.Width, pass_.input.window_size.Height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar();

  LayoutTree(tree_, *fonts_, pass_.input.window_size);
  // What of the window each element can show: its parent's, cut by clipping parents.
  Rect window{0, 0, pass_.input.window_size.Width, pass_.input.window_size.Height};
  // Going forward works because parents stand before their children. A clipping parent cuts its
  // children, not itself: if it spans 0 to 100, a child at 90 to 150 is still visible, while one
  // at 120 to 150 is not and gets no input.
  for (Node& n : tree_.nodes) {
    if (n.parent == kNone) {
      n.clip_rect = window;
    } else {
      const Node& p = tree_.at(n.parent);
      n.clip_rect = p.clip ? p.clip_rect.Intersect(p.rect) : p.clip_rect;
    }
    n.visible = n.rect.Intersects(n.clip_rect);
  }
  // Input comes after layout because it tests the new rectangles, and before painting so that
  // states_ is current by then. The tooltip is a window of its own and waits for End.
  Interact();
  Paint();
  ImGui::End();
  ShowTooltip();
}

void Surface::Interact() {
  ImGuiIO& io = ImGui::GetIO();
  const Point mouse{io.MousePos.x, io.MousePos.y};
  const bool mouse_valid = ImGui::IsMousePosValid();

  states_.hovered.clear();
  if (mouse_valid) {
    // Gathers all nodes under the pointer, disabled and plain ones too, with parents before
    // children; the cursor search below relies on that order.
    for (const Node& n : tree_.nodes) {
      if (n.visible && n.rect.Contains(mouse) && n.clip_rect.Contains(mouse)) states_.hovered.push_back(n.id);
    }
  }

  bool any_activated = false;
  uint64_t pressed = 0;
  // Innermost and topmost first, so ImGui gives it the hover and the press.
  for (uint32_t i = static_cast<uint32_t>(tree_.nodes.size()); i-- > 0;) {
    Node& n = tree_.nodes[i];
    if (!n.visible || !Interactive(n)) continue;
    Rect r = n.rect.Intersect(n.clip_rect);
    ImRect bb(r.X, r.Y, r.Right(), r.Bottom());
    ImGuiID im = ToImID(n.id);
    // ImGui 1.86 keeps an active item only while something keeps it alive each frame.
    ImGui::KeepAliveID(im);
    if (!ImGui::ItemAdd(bb, im)) continue;
    // A disabled element still claims the hover, so a click on it does not reach what lies
    // beneath.
    if (n.r_disabled) {
      ImGui::ItemHoverable(bb, im);
      continue;
    }
    bool hovered = false, held = false;
    bool clicked = ImGui::ButtonBehavior(bb, im, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    bool activated = ImGui::IsItemActivated();
    if (held) pressed = n.id;
    if (activated) {
      any_activated = true;
      // Focus moves on the press, not on the release. Pressing a plain button leaves the focus
      // where it was, since any_activated also stops the clearing below.
      if (n.on_key != kNone || n.selectable) states_.focused = n.id;
      if (n.drag_region) {
        states_.drag = n.id;
        states_.drag_grab = mouse;
        if (hooks.begin_drag) hooks.begin_drag(mouse);
      }
      if (n.selectable) {
        auto lines = LinesOf(tree_, n);
        uint32_t off = 0;
        if (!lines.empty()) {
          float lh = n.r_line_height * n.r_font_size;
          Rect in = Inner(n);
          size_t li = std::min(lines.size() - 1, static_cast<size_t>(std::max(0.0f, (mouse.Y - in.Y) / lh)));
          auto adv = fonts_->Advances(n.variant, n.r_font_size, n.r_tabular);
          off = OffsetAtX(tree_.Str(n.text), lines[li], mouse.X - in.X, adv);
        }
        // Anchor and caret start out equal, an empty selection that dragging then stretches by
        // moving the caret.
        states_.selection = {n.id, off, off, true, std::string(tree_.Str(n.text))};
      }
    }
    // Moves the window from here only when no begin_drag hook has taken over the drag. The offset
    // counts from where the press began, not from the last frame: a grab at (10, 10) with the
    // pointer now at (14, 9) passes 4 and -1.
    if (held && n.drag_region && states_.drag == n.id && !hooks.begin_drag &&
        ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
      float dx = mouse.X - states_.drag_grab.X, dy = mouse.Y - states_.drag_grab.Y;
      if ((dx != 0 || dy != 0) && hooks.move_window) hooks.move_window(dx, dy);
    }
    if (held && n.selectable && states_.selection.id == n.id && states_.selection.dragging) {
      auto lines = LinesOf(tree_, n);
      if (!lines.empty()) {
        float lh = n.r_line_height * n.r_font_size;
        Rect in = Inner(n);
        float rel = (mouse.Y - in.Y) / lh;
        // Negative values are caught first because casting one to size_t is undefined.
        size_t li = rel < 0 ? 0 : std::min(lines.size() - 1, static_cast<size_t>(rel));
        auto adv = fonts_->Advances(n.variant, n.r_font_size, n.r_tabular);
        states_.selection.caret = rel < 0                        ? lines.front().Begin
                                  : rel >= static_cast<float>(lines.size()) ? lines.back().End
                                                                 : OffsetAtX(tree_.Str(n.text), lines[li], mouse.X - in.X, adv);
      }
    }
    if (clicked && n.on_click != kNone) pending_actions_.push_back(n.on_click);
    // hovered is true for the topmost item alone, so a button without a right click handler hides
    // the one of an element around it.
    if (hovered && n.on_right_click != kNone && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
      pending_actions_.push_back(n.on_right_click);
    }
  }
  states_.pressed = pressed;
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    states_.drag = 0;
    states_.selection.dragging = false;
  }
  // A press that no enabled element took, such as one on empty space, clears the focus and the
  // selection.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !any_activated) {
    states_.focused = 0;
    states_.selection = {};
  }

  // Double clicks go to the innermost element under the pointer that asks for them.
  if (mouse_valid && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    for (uint32_t i = static_cast<uint32_t>(tree_.nodes.size()); i-- > 0;) {
      const Node& n = tree_.nodes[i];
      if (!n.visible || !n.rect.Contains(mouse) || !n.clip_rect.Contains(mouse)) continue;
      // Relies on the loop above having selected this text on the press. Ending the drag keeps the
      // next pass from pulling the caret back to the pointer. The search then goes on outwards for
      // a double click handler.
      if (n.selectable && states_.selection.id == n.id) {
        states_.selection.anchor = 0;
        states_.selection.caret = n.text.Size;
        states_.selection.dragging = false;
      }
      if (n.on_double_click != kNone && !n.r_disabled) {
        pending_actions_.push_back(n.on_double_click);
        break;
      }
    }
  }

  // Keys go to the focused element.
  if (uint32_t f = FindByID(states_.focused); f != kNone) {
    const Node& n = tree_.at(f);
    for (auto [code, im] : kKeys) {
      // KeyMap translates ImGui's key to the platform's index, which IsKeyPressed takes here. A
      // key held down repeats.
      if (!ImGui::IsKeyPressed(io.KeyMap[im])) continue;
      KeyEvent ev{code, io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
      if (n.selectable && code == KeyCode::C && (io.KeyCtrl || io.KeySuper) && states_.selection.id == n.id) {
        uint32_t a = std::min(states_.selection.anchor, states_.selection.caret);
        uint32_t b = std::max(states_.selection.anchor, states_.selection.caret);
        std::string_view text = tree_.Str(n.text);
        // The selection may run backwards, hence the ordered a and b, and it may date from a
        // longer text, hence the check of b. A copy or select-all key handled here does not reach
        // on_key.
        if (b > a && b <= text.size() && hooks.set_clipboard) hooks.set_clipboard(text.substr(a, b - a));
        continue;
      }
      if (n.selectable && code == KeyCode::A && (io.KeyCtrl || io.KeySuper)) {
        states_.selection = {n.id, 0, n.text.Size, false, std::string(tree_.Str(n.text))};
        continue;
      }
      if (n.on_key != kNone) pending_keys_.push_back({n.on_key, ev});
    }
  }

  // Cursor of the innermost element that sets one.
  for (auto it = states_.hovered.rbegin(); it != states_.hovered.rend(); ++it) {
    uint32_t i = FindByID(*it);
    if (i == kNone) continue;
    const Node& n = tree_.at(i);
    // Default counts as not set, so the search moves on to the elements around it.
    if (n.cursor != CursorShape::Default) {
      ImGui::SetMouseCursor(ToImCursor(n.cursor));
      break;
    }
    if (n.selectable) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
      break;
    }
  }
}

void Surface::ShowTooltip() {
  next_wake_.reset();
  uint64_t tip = 0;
  uint32_t tip_index = kNone;
  for (uint32_t i = 0; i < tree_.nodes.size(); ++i) {
    const Node& n = tree_.nodes[i];
    if (!n.tooltip.Empty() && states_.IsHovered(n.id)) {
      tip = n.id;  // the innermost wins: nodes are in tree order
      tip_index = i;
    }
  }
  // A press also forgets the tip, so the delay starts anew after the release.
  if (tip == 0 || states_.pressed != 0) {
    states_.tooltip = 0;
    states_.tooltip_shown = false;
    return;
  }
  if (states_.tooltip != tip) {
    states_.tooltip = tip;
    states_.tooltip_since = pass_.input.now;
    states_.tooltip_shown = false;
  }
  const Theme& t = pass_.theme;
  base::TimePoint due = states_.tooltip_since + t.TooltipDelay;
  if (pass_.input.now < due) {
    // Names the time at which another pass is due, as a resting pointer brings no input to cause
    // one. With a delay of 0.5 s begun at 10.0, a pass at 10.2 sets 10.5.
    next_wake_ = due;
    return;
  }
  states_.tooltip_shown = true;
  const Node& n = tree_.at(tip_index);
  uint8_t v = fonts_->Variant(t.FontSize, 400);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(7, 4));
  ImGui::BeginTooltip();
  ImGui::PushFont(fonts_->Font(v));
  // Applies to the current window, so it has to follow BeginTooltip.
  ImGui::SetWindowFontScale(fonts_->Scale(v, t.FontSize));
  ImGui::PushTextWrapPos(320);
  std::string_view text = tree_.Str(n.tooltip);
  // The end is passed because a string_view need not be terminated; percent signs in the text
  // print as they are.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopFont();
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

size_t Surface::RunHandlers() {
  size_t ran = 0;
  // Handlers may build windows or post work; they must not see this pass's vectors change.
  auto actions = std::move(pending_actions_);
  auto keys = std::move(pending_keys_);
  pending_actions_.clear();
  pending_keys_.clear();
  // Clicks run before keys. Empty handlers and indices out of range are skipped and not counted in
  // the result.
  for (uint32_t a : actions) {
    if (a < tree_.actions.size() && tree_.actions[a]) {
      tree_.actions[a]();
      ++ran;
    }
  }
  for (const PendingKey& k : keys) {
    if (k.handler < tree_.key_handlers.size() && tree_.key_handlers[k.handler]) {
      tree_.key_handlers[k.handler](k.event);
      ++ran;
    }
  }
  return ran;
}

}  // namespace quorlex::platform::gui::detail
