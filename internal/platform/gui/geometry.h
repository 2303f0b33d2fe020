// Plain geometry in device-independent units (on X11 one unit is one pixel).
#pragma once

#include <algorithm>

namespace quorlex::platform::gui {

struct Point {
  float X = 0;
  float Y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  float Width = 0;
  float Height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  float X = 0;
  float Y = 0;
  float Width = 0;
  float Height = 0;

  float Right() const { return X + Width; }
  float Bottom() const { return Y + Height; }
  Point Center() const { return {X + Width * 0.5f, Y + Height * 0.5f}; }
  // The left and top edges belong to the rectangle, the right and bottom ones don't, so a point on
  // the border between two neighbours hits just one of them.
  bool Contains(Point p) const { return p.X >= X && p.X < Right() && p.Y >= Y && p.Y < Bottom(); }
  // Rectangles that merely touch don't intersect: {0, 0, 10, 10} and {10, 0, 5, 5} give false.
  bool Intersects(const Rect& o) const {
    return X < o.Right() && o.X < Right() && Y < o.Bottom() && o.Y < Bottom();
  }
  // Negative extents are clamped to zero per axis. {0, 0, 10, 10} with {20, 0, 5, 5} gives {20, 0,
  // 0, 5}, so an empty result can still have one nonzero side.
  Rect Intersect(const Rect& o) const {
    float x0 = std::max(X, o.X), y0 = std::max(Y, o.Y);
    float x1 = std::min(Right(), o.Right()), y1 = std::min(Bottom(), o.Bottom());
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
  }
  bool operator==(const Rect&) const = default;
};

// Paddings, margins and border widths, in the order (top, right, bottom, left).
struct Edges {
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
  float Left = 0;

  static Edges All(float v) { return {v, v, v, v}; }
  // Symmetric(4, 8) sets top and bottom to 4 and the sides to 8, so Vertical() is 8 and
  // Horizontal() is 16.
  static Edges Symmetric(float vertical, float horizontal) { return {vertical, horizontal, vertical, horizontal}; }
  float Horizontal() const { return Left + Right; }
  float Vertical() const { return Top + Bottom; }
  bool operator==(const Edges&) const = default;
};

// Corner radii, clockwise from the top left.
struct Radii {
  float TopLeft = 0;
  float TopRight = 0;
  float BottomRight = 0;
  float BottomLeft = 0;

  static Radii All(float r) { return {r, r, r, r}; }
  // One positive radius is enough; negative values count as square corners.
  bool Any() const { return TopLeft > 0 || TopRight > 0 || BottomRight > 0 || BottomLeft > 0; }
  bool operator==(const Radii&) const = default;
};

}  // namespace quorlex::platform::gui
