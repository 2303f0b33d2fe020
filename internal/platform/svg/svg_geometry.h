// Building polylines from SVG geometry: path data and the flattening of
// curves. Shared by the element reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/svg/svg.h"

namespace quorlex::platform::svg::detail {

// Appends one Stroke per subpath of the path data `d` (style fields are set
// by the caller). Errors name the offset in `d`.
base::Result<void> AppendPath(std::string_view d, std::vector<Stroke>& out);

// The numbers of a list such as "1,2 3 4" (polyline points, viewBox).
base::Result<std::vector<float>> ParseNumbers(std::string_view text);

void AppendCubic(std::vector<Point>& pts, Point p0, Point p1, Point p2, Point p3);
void AppendQuad(std::vector<Point>& pts, Point p0, Point p1, Point p2);
// The SVG elliptical arc from p0 to p1 (endpoint form, radii corrected as the
// SVG rules say); p0 is already in pts.
void AppendArc(std::vector<Point>& pts, Point p0, float rx, float ry, float xRotationDeg, bool largeArc,
               bool sweep, Point p1);

}  // namespace quorlex::platform::svg::detail
