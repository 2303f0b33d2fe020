// Custom painting into an element's rectangle (ViewContext::Paint).
//
// Coordinates are window coordinates in device-independent units; the
// rectangle handed to the paint function is the element's. The painter is
// valid only during the call. The shipped painter draws through the
// window's ImGui draw list; tests may pass their own recording painter.
#pragma once

#include <span>

#include "internal/platform/gui/color.h"
#include "internal/platform/gui/geometry.h"

namespace quorlex::platform::gui {

struct StrokeStyle {
  float Width = 1;
  bool Closed = false;
  bool Round = false;  // round caps and joins (otherwise butt caps, miter joins)
};

class Painter {
 public:
  virtual ~Painter() = default;

  // The resolved text colour of the element being painted, so that icons
  // follow their element's colour.
  virtual Color TextColor() const = 0;

  // A rectangle with four corner radii (a circle is a square whose radii are
  // half its side).
  virtual void FillRect(const Rect& r, Color c, const Radii& radii = {}) = 0;
  // A linear gradient at a CSS angle (0 = upwards, 90 = to the right,
  // 135 = towards the bottom right) across the rectangle.
  virtual void FillGradient(const Rect& r, float angle_degrees, Color from, Color to, const Radii& radii = {}) = 0;
  virtual void StrokeRect(const Rect& r, Color c, float width, const Radii& radii = {}) = 0;
  virtual void Polyline(std::span<const Point> points, Color c, const StrokeStyle& style) = 0;
  virtual void FillConvex(std::span<const Point> points, Color c) = 0;
  virtual void FillCircle(Point center, float radius, Color c) = 0;
};

}  // namespace quorlex::platform::gui
