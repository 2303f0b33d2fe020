// A small SVG reader for outline icons.
//
// Reads one <svg> element with a viewBox and, inside it, the shapes path
// (commands M L H V C Q A Z, absolute and relative), circle, rect, line and
// polyline, drawn as strokes in the current colour. Each shape is flattened
// once into polylines in view-box units, so drawing at any size is a matter
// of scaling points. Anything else an icon might use (fills, transforms,
// groups, styles, other colours, other commands) is refused with an error
// naming it and where it stands, so a broken icon is found when it is read,
// not when it is drawn.
#pragma once

#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace quorlex::platform::svg {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// One connected run of line segments.
struct Stroke {
  std::vector<Point> points;
  bool closed = false;  // the last point joins the first
  float width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

struct Icon {
  // The view box: points are in these units.
  float minX = 0;
  float minY = 0;
  float width = 0;
  float height = 0;
  std::vector<Stroke> strokes;
};

// Curves are flattened so that no point of the true curve lies farther than
// this from the polyline, in view-box units (0.01 of a 24-unit icon is well
// under a pixel at every size the windows use).
inline constexpr float kFlatness = 0.01f;

base::Result<Icon> Parse(std::string_view text);

}  // namespace quorlex::platform::svg
