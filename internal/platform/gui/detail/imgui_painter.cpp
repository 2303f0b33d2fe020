/*
 * Turns rectangles, gradients, outlines, polylines and circles into vertices of one ImGui draw
 * list. Empty shapes return early; the rest take their colour with the shared opacity_ and are
 * appended, so later calls lie over earlier ones. RoundedPath leaves its points in the list's path
 * buffer, and its caller must fill or stroke them at once, which empties the buffer. FillGradient
 * draws in white first and then recolours its own vertices.
 */
#include "internal/platform/gui/detail/imgui_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace quorlex::platform::gui::detail {
namespace {

ImVec2 V(Point p) { return {p.X, p.Y}; }

// Radii scaled down together so that neighbouring corners never overlap.
Radii Fit(const Rect& r, const Radii& in) {
  // The tightest side sets one factor for all four corners, so their proportions stay. With a
  // width of 100 and top radii 80 and 40, f becomes 100 / 120 and the radii about 66.7 and 33.3.
  float f = 1;
  auto limit = [&](float a, float b, float len) {
    if (a + b > len && a + b > 0) f = std::min(f, len / (a + b));
  };
  limit(in.TopLeft, in.TopRight, r.Width);
  limit(in.BottomLeft, in.BottomRight, r.Width);
  limit(in.TopLeft, in.BottomLeft, r.Height);
  limit(in.TopRight, in.BottomRight, r.Height);
  return {in.TopLeft * f, in.TopRight * f, in.BottomRight * f, in.BottomLeft * f};
}

ImU32 Lerp(Color a, Color b, float t, float opacity, float fringe) {
  auto mix = [&](uint8_t x, uint8_t y) { return static_cast<float>(x) + (static_cast<float>(y) - x) * t; };
  // fringe is the vertex's antialiasing coverage and thins the alpha alone. t, opacity and fringe
  // must lie within 0..1, as nothing is clamped here.
  float alpha = mix(a.A, b.A) * opacity * fringe;
  return IM_COL32(static_cast<int>(mix(a.R, b.R) + 0.5f), static_cast<int>(mix(a.G, b.G) + 0.5f),
                  static_cast<int>(mix(a.B, b.B) + 0.5f), static_cast<int>(alpha + 0.5f));
}

}  // namespace

unsigned int PackColor(Color c, float opacity) {
  int a = static_cast<int>(static_cast<float>(c.A) * opacity + 0.5f);
  return IM_COL32(c.R, c.G, c.B, std::clamp(a, 0, 255));
}

void ImGuiPainter::RoundedPath(const Rect& r, const Radii& in) {
  Radii rr = Fit(r, in);
  constexpr float kPi = std::numbers::pi_v<float>;
  // The corners run clockwise on screen, the order ImGui's antialiased fill expects. A zero radius
  // adds the bare corner point.
  auto corner = [&](float cx, float cy, float radius, float a0) {
    if (radius <= 0) {
      list_->PathLineTo(ImVec2(cx, cy));
    } else {
      list_->PathArcTo(ImVec2(cx, cy), radius, a0, a0 + kPi * 0.5f);
    }
  };
  corner(r.X + rr.TopLeft, r.Y + rr.TopLeft, rr.TopLeft, kPi);
  corner(r.Right() - rr.TopRight, r.Y + rr.TopRight, rr.TopRight, kPi * 1.5f);
  corner(r.Right() - rr.BottomRight, r.Bottom() - rr.BottomRight, rr.BottomRight, 0);
  corner(r.X + rr.BottomLeft, r.Bottom() - rr.BottomLeft, rr.BottomLeft, kPi * 0.5f);
}

void ImGuiPainter::FillRect(const Rect& r, Color c, const Radii& radii) {
  if (!c.Visible() || r.Width <= 0 || r.Height <= 0) return;
  ImU32 col = PackColor(c, opacity_);
  if (!radii.Any()) {
    list_->AddRectFilled(ImVec2(r.X, r.Y), ImVec2(r.Right(), r.Bottom()), col);
    return;
  }
  RoundedPath(r, radii);
  list_->PathFillConvex(col);
}

void ImGuiPainter::FillGradient(const Rect& r, float angle_degrees, Color from, Color to, const Radii& radii) {
  if (r.Width <= 0 || r.Height <= 0) return;
  int start = list_->VtxBuffer.Size;
  if (radii.Any()) {
    RoundedPath(r, radii);
    list_->PathFillConvex(IM_COL32_WHITE);
  } else {
    list_->AddRectFilled(ImVec2(r.X, r.Y), ImVec2(r.Right(), r.Bottom()), IM_COL32_WHITE);
  }
  // CSS angles: 0 points up, 90 right; the gradient line spans the box's projection.
  float a = angle_degrees * std::numbers::pi_v<float> / 180.0f;
  float dx = std::sin(a), dy = -std::cos(a);
  // At angle 90 on a 200 by 100 box, dx is 1 and dy about 0, so len is 200 and x0 the left edge; t
  // runs from 0 there to 1 at the right edge.
  float len = std::abs(r.Width * dx) + std::abs(r.Height * dy);
  Point c = r.Center();
  float x0 = c.X - dx * len * 0.5f, y0 = c.Y - dy * len * 0.5f;
  for (int i = start; i < list_->VtxBuffer.Size; ++i) {
    ImDrawVert& v = list_->VtxBuffer[i];
    float t = len > 0 ? ((v.pos.x - x0) * dx + (v.pos.y - y0) * dy) / len : 0;
    // White drawing leaves the edge coverage in the vertex alpha. It must be read before the
    // colour is overwritten, or rounded edges would lose their smoothing.
    float fringe = static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    v.col = Lerp(from, to, std::clamp(t, 0.0f, 1.0f), opacity_, fringe);
  }
}

void ImGuiPainter::StrokeRect(const Rect& r, Color c, float width, const Radii& radii) {
  if (!c.Visible() || width <= 0) return;
  // The path runs half a width inside r, so the stroke's outer edge meets the box: width 2 on a
  // box from 0 to 100 gives a path from 1 to 99, and radius 8 becomes 7.
  float h = width * 0.5f;
  Rect in{r.X + h, r.Y + h, r.Width - width, r.Height - width};
  Radii rr{std::max(0.0f, radii.TopLeft - h), std::max(0.0f, radii.TopRight - h),
           std::max(0.0f, radii.BottomRight - h), std::max(0.0f, radii.BottomLeft - h)};
  RoundedPath(in, rr);
  list_->PathStroke(PackColor(c, opacity_), ImDrawFlags_Closed, width);
}

void ImGuiPainter::Polyline(std::span<const Point> points, Color c, const StrokeStyle& style) {
  if (points.size() < 2 || !c.Visible()) return;
  thread_local std::vector<ImVec2> pts;
  pts.clear();
  for (Point p : points) pts.push_back(V(p));
  ImU32 col = PackColor(c, opacity_);
  list_->AddPolyline(pts.data(), static_cast<int>(pts.size()), col, style.Closed ? ImDrawFlags_Closed : 0,
                     style.Width);
  // A disc of half the stroke width on each point rounds both the ends and the joints.
  if (style.Round) {
    float r = style.Width * 0.5f;
    for (const ImVec2& p : pts) list_->AddCircleFilled(p, r, col);
  }
}

void ImGuiPainter::FillConvex(std::span<const Point> points, Color c) {
  if (points.size() < 3 || !c.Visible()) return;
  thread_local std::vector<ImVec2> pts;
  pts.clear();
  for (Point p : points) pts.push_back(V(p));
  list_->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), PackColor(c, opacity_));
}

void ImGuiPainter::FillCircle(Point center, float radius, Color c) {
  if (radius <= 0 || !c.Visible()) return;
  list_->AddCircleFilled(V(center), radius, PackColor(c, opacity_));
}

}  // namespace quorlex::platform::gui::detail
