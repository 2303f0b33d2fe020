/*
 * Checks the parser that turns the text of a small SVG icon into polylines with a stroke style.
 * Most tests wrap a few shapes in a standard root element with icon, parse them with parsed, and
 * compare the points of the resulting strokes. Straight lines are compared exactly, while curves
 * are held to the circle or extreme they should reach, within kFlatness. The last test feeds Parse
 * bad texts directly and looks for a given phrase in each error message.
 */
#include "internal/platform/svg/svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorlex::platform::svg {
namespace {

// With no rootExtra the root tag is exactly 95 characters long, so the body starts at offset 95.
// The expected messages in RefusesWhatItCannotDrawNamingIt depend on this, and any change to the
// tag shifts them.
std::string icon(std::string_view body, std::string_view rootExtra = "") {
  return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" )") +
         std::string(rootExtra) + ">" + std::string(body) + "</svg>";
}

// A parse error is recorded as a failure and an empty Icon is returned, so the callers' checks on
// the number of strokes fail next instead of reading a missing result. The error is only touched
// when the expectation fails.
Icon parsed(std::string_view body, std::string_view rootExtra = "") {
  auto r = Parse(icon(body, rootExtra));
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : Icon{};
}

float dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Traces every line command: the pair after "M2 3" is an implicit L to (4,5), l1-1 gives (5,4),
// H10 (10,4), v2 (10,6), h-2 (8,6) and V3 (8,3). After the z, m1,1 starts from (2,3) and gives
// (3,4), and its extra pair is a relative line to (4,5).
TEST(SvgTest, PathCommandsAbsoluteRelativeAndImplicit) {
  Icon i = parsed(R"(<path d="M2 3 4 5l1-1H10v2h-2V3zm1,1 1 1"/>)");
  ASSERT_EQ(i.strokes.size(), 2u);
  const std::vector<Point> first = {{2, 3}, {4, 5}, {5, 4}, {10, 4}, {10, 6}, {8, 6}, {8, 3}};
  EXPECT_EQ(i.strokes[0].points, first);
  // Closing is a flag; the first point is not repeated at the end.
  EXPECT_TRUE(i.strokes[0].closed);
  // After Z the current point is the subpath's start; m is relative to it.
  const std::vector<Point> second = {{3, 4}, {4, 5}};
  EXPECT_EQ(i.strokes[1].points, second);
  EXPECT_FALSE(i.strokes[1].closed);
  EXPECT_EQ(i.width, 24);
  EXPECT_EQ(i.height, 24);
}

// A second dot or a sign starts a new number: ".5.5" is 0.5 and 0.5, and "1e1-2.5E-1" is 10 and
// -0.25. The relative line then ends at (9.5, 0). These values are exact in binary, so plain
// equality works.
TEST(SvgTest, NumbersWithoutSeparatorsAndExponents) {
  Icon i = parsed(R"(<path d="M.5.5L1e1-2.5E-1l-.5.25"/>)");
  ASSERT_EQ(i.strokes.size(), 1u);
  const std::vector<Point> want = {{0.5f, 0.5f}, {10, -0.25f}, {9.5f, 0}};
  EXPECT_EQ(i.strokes[0].points, want);
}

TEST(SvgTest, CurvesAreFlattenedWithinTheFlatness) {
  // A quarter circle as an arc, and the same as a circle element: every point
  // lies on the circle and the chords stay within the flatness.
  for (const char* body : {R"(<path d="M21 12A9 9 0 0 1 12 21"/>)", R"(<circle cx="12" cy="12" r="9"/>)",
                           R"(<path d="M3 12a9 9 0 1 0 18 0a9 9 0 1 0-18 0"/>)"}) {
    Icon i = parsed(body);
    ASSERT_EQ(i.strokes.size(), 1u) << body;
    const auto& pts = i.strokes[0].points;
    ASSERT_GT(pts.size(), 8u) << body;
    for (size_t k = 0; k < pts.size(); ++k) {
      EXPECT_NEAR(dist(pts[k], {12, 12}), 9, 1e-3) << body;
      // The index wraps to pair the last point with the first, but that chord is only drawn when
      // the stroke is closed, hence the condition below.
      Point a = pts[k], b = pts[(k + 1) % pts.size()];
      Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
      if (k + 1 < pts.size() || i.strokes[0].closed) {
        // The middle of a chord is where it strays furthest from the circle, so 9 minus its
        // distance from the centre is the flattening error. The one percent allows for rounding.
        EXPECT_LT(9 - dist(mid, {12, 12}), kFlatness * 1.01f) << body;
      }
    }
  }
  // The arc ends exactly where it says, whatever the step.
  Icon arc = parsed(R"(<path d="M21 12A9 9 0 0 1 12 21"/>)");
  EXPECT_EQ(arc.strokes[0].points.back(), (Point{12, 21}));
}

TEST(SvgTest, ArcRadiiTooSmallAreScaledUp) {
  // Radius 1 cannot span 10 units: the SVG rules scale it to a half circle.
  Icon i = parsed(R"(<path d="M2 12A1 1 0 0 1 12 12"/>)");
  // y grows downwards, so the highest point has the smallest y. The scaled arc has radius 5 around
  // (7, 12) and peaks at y = 7, which the polyline may miss by up to the flatness.
  float top = 12;
  for (auto p : i.strokes[0].points) top = std::min(top, p.y);
  EXPECT_NEAR(top, 7, kFlatness);
}

TEST(SvgTest, BezierCurvesPassThroughTheirEnds) {
  Icon i = parsed(R"(<path d="M2 20C2 4 22 4 22 20M2 2Q12 22 22 2"/>)");
  ASSERT_EQ(i.strokes.size(), 2u);
  EXPECT_EQ(i.strokes[0].points.back(), (Point{22, 20}));
  // The cubic's middle is at y = 20 - 0.75 * 16 = 8.
  float top = 20;
  for (auto p : i.strokes[0].points) top = std::min(top, p.y);
  EXPECT_NEAR(top, 8, kFlatness);
  float bottom = 0;
  for (auto p : i.strokes[1].points) bottom = std::max(bottom, p.y);
  // The quadratic's middle is at y = 0.25 * 2 + 0.5 * 22 + 0.25 * 2 = 12.
  EXPECT_NEAR(bottom, 12, kFlatness);
}

// Strokes come out in document order, with the comment skipped. The style on the root applies to
// each shape unless the shape sets its own, as the line does with width 2.
TEST(SvgTest, ShapesAndInheritedStrokeStyle) {
  Icon i = parsed(R"(<rect x="3" y="5" width="18" height="14" rx="2.5"/>
    <line x1="7" y1="15" x2="10" y2="15" stroke-width="2"/>
    <polyline points="4 12, 9 17 20 6"/>
    <!-- a note -->
    <rect x="1" y="1" width="4" height="4"/>)",
                  R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round")");
  ASSERT_EQ(i.strokes.size(), 4u);
  const Stroke& rounded = i.strokes[0];
  EXPECT_TRUE(rounded.closed);
  EXPECT_EQ(rounded.width, 1.8f);
  EXPECT_EQ(rounded.cap, LineCap::Round);
  EXPECT_EQ(rounded.join, LineJoin::Round);
  // The corner curves must stay inside the box from (3, 5) to (3 + 18, 5 + 14), give or take float
  // rounding.
  for (auto p : rounded.points) {
    EXPECT_GE(p.x, 3 - 1e-4);
    EXPECT_LE(p.x, 21 + 1e-4);
    EXPECT_GE(p.y, 5 - 1e-4);
    EXPECT_LE(p.y, 19 + 1e-4);
  }
  EXPECT_EQ(i.strokes[1].width, 2);
  EXPECT_EQ(i.strokes[1].points, (std::vector<Point>{{7, 15}, {10, 15}}));
  EXPECT_EQ(i.strokes[2].points, (std::vector<Point>{{4, 12}, {9, 17}, {20, 6}}));
  // Without rx the rectangle is just its four corners, starting at the top left.
  EXPECT_EQ(i.strokes[3].points, (std::vector<Point>{{1, 1}, {5, 1}, {5, 5}, {1, 5}}));
}

TEST(SvgTest, RefusesWhatItCannotDrawNamingIt) {
  // want is only a part of the message. Offsets after "<path> at" count from the start of the
  // document, while those after "d:" count within the path data: in "M2 2S4 4 6 6" the S is at 4.
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"", "the text does not begin with an <svg> element"},
      {R"(<svg fill="none" stroke="currentColor"><path d="M0 0L1 1"/></svg>)", "<svg> has no viewBox"},
      {R"(<svg viewBox="0 0 24 24" fill="none" stroke="currentColor"><path d="M2 2L4 4"/>)", "<svg> is not closed"},
      {icon(R"(<text x="1"/>)"), "<text> at offset 95: element <text> is not supported"},
      {icon(R"(<path d="M2 2L4 4" fill="black"/>)"), "fill \"black\": only strokes are drawn"},
      {icon(R"(<path d="M2 2L4 4" stroke="#000"/>)"), "stroke \"#000\": icons draw in currentColor"},
      {icon(R"(<path d="M2 2S4 4 6 6"/>)"), "<path> at offset 95: d: unsupported path command 'S' at offset 4"},
      {icon(R"(<path d="L2 2"/>)"), "d: path command 'L' at offset 0 comes before any M"},
      {icon(R"(<path d="M2 2L4"/>)"), "d: expected a number at the end of the path data"},
      {icon(R"(<path d="M2 2L4 x"/>)"), "d: expected a number at offset 7 ('x')"},
      {icon(R"(<path d="M2 2A2 2 0 2 1 4 4"/>)"), "d: expected an arc flag (0 or 1) at offset 11 ('2')"},
      {icon(R"x(<path d="M2 2" transform="scale(2)"/>)x"), "attribute transform is not supported"},
      {icon(R"(<circle cx="1" cy="1"/>)"), "missing attribute r"},
      {icon(R"(<path d="M2 2L4 4">)"), "shapes must be empty elements"},
      {icon(R"(<path d="M2 2L4 4/>)"), "unterminated value of d"},
      {icon(R"(<path d="M2 2L4 4" d="M1 1"/>)"), "attribute d given twice"},
      {icon(R"(<path d="M2 2"/>)"), "the icon draws nothing"},
      {icon(R"(<path d="M2 2L4 4"/>)") + "<svg/>", "unexpected <svg> after </svg>"},
      {icon("stray text"), "text outside a tag at offset 95"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << c.text << "\n  gave: " << r.error().message();
  }
}

}  // namespace
}  // namespace quorlex::platform::svg
