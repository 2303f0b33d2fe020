/*
 * Draws the laid-out tree into the current ImGui window's draw list in node order, so a later node
 * covers an earlier one. Each visible node gets its fill, border, custom painting and text, one
 * over the other. Rectangles and clip rectangles must already stand in the nodes; hover, press and
 * selection come from the element states. Only the resolved background is written back to a node.
 */
#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"
#include "internal/base/text.h"
#include "internal/platform/gui/detail/imgui_painter.h"
#include "internal/platform/gui/detail/layout.h"
#include "internal/platform/gui/detail/surface.h"

namespace quorlex::platform::gui::detail {
namespace {

// A visible background set on the node wins over the theme and then shows no hover or press
// change. Pressed is tested first, since a button can be both at once.
Color ButtonBackground(const Node& n, const Theme& t, bool hovered, bool pressed) {
  if (n.background.Visible() || n.kind != Kind::Button || n.r_disabled) return n.background;
  switch (n.style) {
    case ButtonStyle::Primary: return pressed ? t.AccentPressed : hovered ? t.AccentHovered : t.Accent;
    case ButtonStyle::Normal: return pressed ? t.SurfacePressed : hovered ? t.SurfaceHovered : t.Surface;
    case ButtonStyle::Bare: break;
  }
  return n.background;
}

Color Faded(Color c, float factor) {
  // Adding 0.5 rounds to nearest: alpha 255 at factor 0.5 gives 127.5 + 0.5 = 128.
  c.A = static_cast<uint8_t>(std::clamp(static_cast<float>(c.A) * factor + 0.5f, 0.0f, 255.0f));
  return c;
}

}  // namespace

void Surface::Paint() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Theme& t = pass_.theme;
  Rect clip{-1, -1, -1, -1};
  bool pushed = false;
  for (Node& n : tree_.nodes) {
    // Set before the visibility test, so hidden nodes carry a resolved background too.
    n.r_background = ButtonBackground(n, t, states_.IsHovered(n.id), states_.pressed == n.id);
    if (!n.visible) continue;
    // At most one clip rectangle is pushed at a time, and successive nodes with an equal one share
    // it. ImGui does not intersect it with an earlier one here, so clip_rect must already account
    // for the ancestors.
    if (!(n.clip_rect == clip)) {
      if (pushed) dl->PopClipRect();
      dl->PushClipRect(ImVec2(n.clip_rect.X, n.clip_rect.Y), ImVec2(n.clip_rect.Right(), n.clip_rect.Bottom()));
      pushed = true;
      clip = n.clip_rect;
    }
    float opacity = n.r_disabled ? t.DisabledOpacity : 1.0f;
    ImGuiPainter p(dl, n.r_color, opacity);
    Radii radii = n.radii;
    if (n.kind == Kind::Button && n.style != ButtonStyle::Bare && !radii.Any()) radii = Radii::All(t.CornerRadius);
    if (n.gradient != kNone) {
      const GradientSpec& g = tree_.gradients[n.gradient];
      p.FillGradient(n.rect, g.Angle, g.From, g.To, radii);
    } else {
      p.FillRect(n.rect, n.r_background, radii);
    }
    Edges border = n.border;
    Color border_color = n.border_color;
    // Only local copies change, so the node keeps its empty border.
    if (n.kind == Kind::Button && n.style == ButtonStyle::Normal && border == Edges{}) {
      border = Edges::All(1);
      border_color = t.Border;
    }
    if (border_color.Visible()) {
      // Equal sides are stroked as one outline that takes the radii; uneven sides become four
      // square-ended strips.
      if (border.Top == border.Right && border.Top == border.Bottom && border.Top == border.Left) {
        p.StrokeRect(n.rect, border_color, border.Top, radii);
      } else {
        const Rect& r = n.rect;
        p.FillRect({r.X, r.Y, r.Width, border.Top}, border_color);
        p.FillRect({r.X, r.Bottom() - border.Bottom, r.Width, border.Bottom}, border_color);
        p.FillRect({r.X, r.Y, border.Left, r.Height}, border_color);
        p.FillRect({r.Right() - border.Right, r.Y, border.Right, r.Height}, border_color);
      }
    }
    // An empty function is skipped, as calling one would throw.
    if (n.on_paint != kNone && tree_.painters[n.on_paint]) tree_.painters[n.on_paint](p, n.rect);
    if (n.kind == Kind::Text) PaintText(n, opacity);
  }
  if (pushed) dl->PopClipRect();
}

void Surface::PaintText(const Node& n, float opacity) {
  auto lines = LinesOf(tree_, n);
  if (lines.empty()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = fonts_->Font(n.variant);
  const float px = fonts_->PixelSize(n.variant, n.r_font_size);
  const float scale = fonts_->Scale(n.variant, n.r_font_size);
  const float lh = n.r_line_height * n.r_font_size;
  const auto adv = fonts_->Advances(n.variant, n.r_font_size, n.r_tabular);
  const std::string_view text = tree_.Str(n.text);
  const Rect in{n.rect.X + n.padding.Left + n.border.Left, n.rect.Y + n.padding.Top + n.border.Top,
                n.rect.Width - n.padding.Horizontal() - n.border.Left - n.border.Right, 0};
  const bool selected = states_.selection.id == n.id && states_.selection.anchor != states_.selection.caret;
  const uint32_t sel_a = std::min(states_.selection.anchor, states_.selection.caret);
  const uint32_t sel_b = std::max(states_.selection.anchor, states_.selection.caret);
  const TextShadow* shadow = n.shadow != kNone ? &tree_.shadows[n.shadow] : nullptr;

  auto run = [&](float x, float y, uint32_t begin, uint32_t end, ImU32 col) {
    const char* s = text.data();
    if (!n.r_tabular) {
      dl->AddText(font, px, ImVec2(std::round(x), std::round(y)), col, s + begin, s + end);
      return;
    }
    // Tabular text is drawn rune by rune so that digits share one advance, each centred in it: a
    // digit 6 wide in a slot of 8 moves right by 1. x adds up unrounded, so rounding errors do not
    // build up along the line.
    for (size_t i = begin, len; i < end; i += len) {
      char32_t c = base::DecodeRune(text, i, &len);
      float a = adv.Advance(c);
      float glyph = c < 0x10000 ? font->GetCharAdvance(static_cast<ImWchar>(c)) * scale : a;
      float dx = (c >= '0' && c <= '9') ? (a - glyph) * 0.5f : 0;
      dl->AddText(font, px, ImVec2(std::round(x + dx), std::round(y)), col, s + i, s + i + len);
      x += a;
    }
  };

  const ImU32 col = PackColor(n.r_color, opacity);
  for (size_t li = 0; li < lines.size(); ++li) {
    const TextLine& line = lines[li];
    float top = in.Y + lh * static_cast<float>(li);
    if (top > n.clip_rect.Bottom() || top + lh < n.clip_rect.Y) continue;
    float x = in.X;
    if (n.text_align == TextAlign::Center) x += (in.Width - line.Width) * 0.5f;
    if (n.text_align == TextAlign::End) x += in.Width - line.Width;
    float y = top + (lh - px) * 0.5f;
    if (selected && sel_b > line.Begin && sel_a <= line.End) {
      float x0 = XAtOffset(text, line, std::max(sel_a, line.Begin), adv);
      float x1 = XAtOffset(text, line, std::min(sel_b, line.End), adv);
      if (sel_b > line.End) x1 += adv.Advance(' ');
      dl->AddRectFilled(ImVec2(x + x0, top), ImVec2(x + x1, top + lh), PackColor(pass_.theme.Selection, opacity));
    }
    if (shadow && shadow->ShadowColor.Visible()) {
      float sx = x + shadow->OffsetX, sy = y + shadow->OffsetY;
      if (shadow->Blur <= 0.5f) {
        run(sx, sy, line.Begin, line.End, PackColor(shadow->ShadowColor, opacity));
      } else {
        // A soft shadow from a few offset copies.
        float d = shadow->Blur / 3;
        // With Blur 6, d is 2: four copies at 30 percent alpha lie 2 away on each side, and one at
        // 50 percent lies in the middle.
        ImU32 soft = PackColor(Faded(shadow->ShadowColor, 0.3f), opacity);
        for (auto [ox, oy] : {std::pair{-d, 0.0f}, {d, 0.0f}, {0.0f, -d}, {0.0f, d}}) run(sx + ox, sy + oy, line.Begin, line.End, soft);
        run(sx, sy, line.Begin, line.End, PackColor(Faded(shadow->ShadowColor, 0.5f), opacity));
      }
    }
    run(x, y, line.Begin, line.End, col);
  }
}

}  // namespace quorlex::platform::gui::detail
