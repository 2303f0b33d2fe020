/*
 * Draws icons as scaled polylines and builds the toolbar button around them. iconButton nests
 * icon, whose paint callback calls drawIcon; the button colours come from currentPalette, so
 * applyThemeFor has to run earlier in the same view pass.
 */
#include <vector>

#include "internal/appui/icons.h"
#include "internal/appui/themes.h"

namespace quorlex::appui {
namespace gui = platform::gui;
namespace svg = platform::svg;

void drawIcon(gui::Painter& painter, const svg::Icon& icon, const gui::Rect& r, gui::Color color) {
  // A 24-wide icon in a 16-wide r gets sx = 2/3, so a stroke 2 wide is drawn about 1.33 wide. The
  // axes scale separately, and strokes take the smaller factor when r is not square. The icon's
  // width and height must not be zero.
  const float sx = r.Width / icon.width, sy = r.Height / icon.height;
  std::vector<gui::Point> points;
  for (const svg::Stroke& s : icon.strokes) {
    points.clear();
    for (svg::Point p : s.points) points.push_back({r.X + (p.x - icon.minX) * sx, r.Y + (p.y - icon.minY) * sy});
    gui::StrokeStyle style;
    style.Width = s.width * std::min(sx, sy);
    style.Closed = s.closed;
    style.Round = s.cap == svg::LineCap::Round || s.join == svg::LineJoin::Round;
    painter.Polyline(points, color, style);
  }
}

gui::El icon(gui::ViewContext& ctx, iconRef ic, float size) {
  const svg::Icon* shape = &ic.shape();  // the set lives as long as the program
  // The colour is read while painting, so a TextColor set on the returned element still takes
  // effect.
  return ctx.Paint([shape](gui::Painter& p, const gui::Rect& r) { drawIcon(p, *shape, r, p.TextColor()); })
      .Width(size)
      .Height(size);
}

gui::Color iconButtonBackground(bool active, bool hovered, bool pressed) {
  const themePalette& p = currentPalette();
  if (active) return p.AccentSoft;
  if (pressed) return p.Hover;
  if (hovered) return p.Surface;
  return {};
}

gui::El iconButton(gui::ViewContext& ctx, iconRef ic, std::string_view label, bool active) {
  const themePalette& p = currentPalette();
  gui::El button = ctx.BareButton([&] { icon(ctx, ic, 16).TextColor(active ? p.Accent : p.Muted); })
                       .Width(28)
                       .Height(28)
                       .Radius(7)
                       .CenterItems()
                       .JustifyContent(gui::Justify::Center);
  // Set after creation because the hover and press states are asked of the button itself.
  button.Background(iconButtonBackground(active, button.Hovered(), button.Pressed()));
  if (!label.empty()) button.Tooltip(label).Label(label);
  return button;
}

}  // namespace quorlex::appui
