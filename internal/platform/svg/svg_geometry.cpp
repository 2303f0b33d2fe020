/*
 * Flattens curves, arcs and path data into runs of points. Scanner splits the text into numbers,
 * flags and command letters; ParseNumbers uses it for plain lists and AppendPath for path
 * commands. AppendPath keeps the current point and the open stroke, and passes curves to
 * AppendCubic, AppendQuad and AppendArc. Those three expect the start point to be in the list
 * already and append what follows it, so consecutive segments join without repeated points.
 */
#include "internal/platform/svg/svg_geometry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace quorlex::platform::svg::detail {
namespace {

// An upper bound on the points one curve can add. For a very large curve it takes precedence over
// kFlatness.
constexpr int kMaxSegments = 256;

float length(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Takes the size of the curve's second derivative. For 20, 20 / 0.08 is 250, its root is about
// 15.8, and 16 steps result. A straight, evenly spaced curve gives 0 and is raised to one step.
int segmentsFor(float secondDifference) {
  // A polynomial curve split into n equal steps deviates from its chords by at
  // most about |second difference| / (8 n²) per step pair.
  float n = std::ceil(std::sqrt(secondDifference / (8 * kFlatness)));
  return std::clamp(static_cast<int>(n), 1, kMaxSegments);
}

// Reads the path data grammar: numbers, flags, separators.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  size_t pos() const { return i_; }
  // Call this before peek or take: they do not check the range, and a false result means the
  // cursor is on a real character.
  bool done() {
    skipSeparators();
    return i_ >= s_.size();
  }
  void skipSeparators() {
    while (i_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[i_])) || s_[i_] == ',')) ++i_;
  }
  bool nextIsNumber() {
    skipSeparators();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
  }
  char peek() const { return s_[i_]; }
  char take() { return s_[i_++]; }

  // Reads the longest number at the cursor and leaves the rest, so numbers may touch: "10-5" is 10
  // and -5, and "1.5.5" is 1.5 and .5.
  base::Result<float> number() {
    skipSeparators();
    size_t start = i_;
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
    bool digits = false;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, digits = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, digits = true;
    }
    if (digits && i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // An "e" belongs to the number only if digits follow. Otherwise the cursor returns to it,
      // and the letter is left for the next read.
      size_t save = i_++;
      if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
      if (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      } else {
        i_ = save;
      }
    }
    if (!digits) return fail(start, "a number");
    std::string_view text = s_.substr(start, i_ - start);
    // from_chars accepts a leading minus but not a plus.
    if (text.front() == '+') text.remove_prefix(1);
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A well-formed number can still be out of range for a float, as "1e99" is; it is refused too.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return fail(start, "a number");
    return v;
  }

  // Arc flags are one character each and need no separator ("a1 1 0 011 1").
  base::Result<bool> flag() {
    skipSeparators();
    if (i_ < s_.size() && (s_[i_] == '0' || s_[i_] == '1')) return s_[i_++] == '1';
    return fail(i_, "an arc flag (0 or 1)");
  }

  std::unexpected<base::Error> fail(size_t at, std::string_view wanted) const {
    if (at >= s_.size()) return base::Fail(fmt::format("expected {} at the end of the path data", wanted));
    return base::Fail(fmt::format("expected {} at offset {} ('{}')", wanted, at, s_[at]));
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

void AppendCubic(std::vector<Point>& pts, Point p0, Point p1, Point p2, Point p3) {
  // The second derivative of a cubic moves in a straight line between six times these two
  // differences, so the larger one bounds it everywhere.
  float d = std::max(length({0, 0}, {p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y}),
                     length({0, 0}, {p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y}));
  int n = segmentsFor(6 * d);
  // Starts at 1 because p0 is already in the list. At i = n, t is 1 and u is 0, so the last point
  // is p3 itself.
  for (int i = 1; i <= n; ++i) {
    float t = static_cast<float>(i) / n, u = 1 - t;
    float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
    pts.push_back({a * p0.x + b * p1.x + c * p2.x + e * p3.x, a * p0.y + b * p1.y + c * p2.y + e * p3.y});
  }
}

void AppendQuad(std::vector<Point>& pts, Point p0, Point p1, Point p2) {
  // For a quadratic the second derivative is constant, twice this difference. Points 0,0 then 5,5
  // then 10,0 give a difference of 10 and therefore 16 segments.
  float d = length({0, 0}, {p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y});
  int n = segmentsFor(2 * d);
  for (int i = 1; i <= n; ++i) {
    float t = static_cast<float>(i) / n, u = 1 - t;
    pts.push_back({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
  }
}

void AppendArc(std::vector<Point>& pts, Point p0, float rx, float ry, float xRotationDeg, bool largeArc,
               bool sweep, Point p1) {
  // Endpoint to centre parameterisation, in double for the square roots.
  double x1 = p0.x, y1 = p0.y, x2 = p1.x, y2 = p1.y;
  double a = std::fabs(rx), b = std::fabs(ry);
  // Coinciding ends do not determine an ellipse, so nothing is added. A full circle has to be
  // passed as two arcs.
  if ((x1 == x2 && y1 == y2)) return;
  if (a == 0 || b == 0) {
    pts.push_back(p1);
    return;
  }
  double phi = xRotationDeg * std::numbers::pi / 180, cp = std::cos(phi), sp = std::sin(phi);
  // Half the chord, turned into the ellipse's own axes; the centre is worked out there and turned
  // back afterwards.
  double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  double xp = cp * dx + sp * dy, yp = -sp * dx + cp * dy;
  double lambda = (xp * xp) / (a * a) + (yp * yp) / (b * b);
  // The radii are too small to span the ends, so both grow by the same factor. From 0,0 to 10,0
  // with radius 1, lambda is 25 and the radius becomes 5.
  if (lambda > 1) {
    a *= std::sqrt(lambda);
    b *= std::sqrt(lambda);
  }
  double num = a * a * b * b - a * a * yp * yp - b * b * xp * xp;
  double den = a * a * yp * yp + b * b * xp * xp;
  // Two ellipses fit the ends, and the flags choose the centre by sign. After the scaling above,
  // num should be 0 but rounding can leave it slightly negative, hence the max. den is not 0
  // because the ends differ.
  double k = std::sqrt(std::max(0.0, num / den)) * (largeArc == sweep ? -1 : 1);
  double cxp = k * a * yp / b, cyp = -k * b * xp / a;
  double cx = cp * cxp - sp * cyp + (x1 + x2) / 2, cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  double t1 = angle(1, 0, (xp - cxp) / a, (yp - cyp) / b);
  double dt = angle((xp - cxp) / a, (yp - cyp) / b, (-xp - cxp) / a, (-yp - cyp) / b);
  // atan2 gives the shorter way round, between -pi and pi. A full turn is added or taken off when
  // that runs against the sweep flag.
  if (!sweep && dt > 0) dt -= 2 * std::numbers::pi;
  if (sweep && dt < 0) dt += 2 * std::numbers::pi;
  // Chord error of a step h on radius r is r (1 - cos(h / 2)).
  double r = std::max(a, b);
  // The larger radius gives the finer step. With r = 12 the step is about 0.082, so a half turn
  // takes 39 segments. The max keeps acos in its domain when the radius is smaller than half of
  // kFlatness.
  double step = 2 * std::acos(std::max(-1.0, 1 - kFlatness / r));
  int n = std::clamp(static_cast<int>(std::ceil(std::fabs(dt) / step)), 1, kMaxSegments);
  for (int i = 1; i < n; ++i) {
    double t = t1 + dt * i / n;
    double ex = a * std::cos(t), ey = b * std::sin(t);
    pts.push_back({static_cast<float>(cp * ex - sp * ey + cx), static_cast<float>(sp * ex + cp * ey + cy)});
  }
  pts.push_back(p1);  // exactly the end point, so following commands line up
}

// Empty text gives an empty list, not an error, so callers check the count they need.
base::Result<std::vector<float>> ParseNumbers(std::string_view text) {
  Scanner sc(text);
  std::vector<float> out;
  while (!sc.done()) {
    auto v = sc.number();
    if (!v) return base::Fail(v.error());
    out.push_back(*v);
  }
  return out;
}

// After an error, strokes appended so far stay in out; Parse drops the whole icon in that case.
base::Result<void> AppendPath(std::string_view d, std::vector<Stroke>& out) {
  Scanner sc(d);
  Point cur, start;
  // Points at the last element of out, or is null before the first M. Growing out can move its
  // elements, so the pointer is taken again after each push_back.
  Stroke* stroke = nullptr;
  auto finish = [&] {
    // A run with a single point has no segment to draw. Removing the last element is right because
    // the open stroke is the last one.
    if (stroke && stroke->points.size() < 2) out.pop_back();
    stroke = nullptr;
  };
  auto begin = [&](Point p) {
    finish();
    out.push_back(Stroke{});
    stroke = &out.back();
    stroke->points.push_back(p);
  };
  char cmd = 0;
  while (!sc.done()) {
    size_t at = sc.pos();
    // A letter starts a new command; without one the previous command repeats with new arguments,
    // so "L1 1 2 2" draws two lines.
    if (std::isalpha(static_cast<unsigned char>(sc.peek()))) {
      cmd = sc.take();
    } else if (cmd == 0) {
      return base::Fail(fmt::format("path data must begin with a command, not '{}' at offset {}", sc.peek(), at));
    } else if (cmd == 'Z' || cmd == 'z') {
      return base::Fail(fmt::format("unexpected '{}' after Z at offset {}", sc.peek(), at));
    }
    const bool rel = std::islower(static_cast<unsigned char>(cmd));
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
    if (up != 'M' && up != 'Z' && !stroke) {
      if (std::string_view("LHVCQA").find(up) == std::string_view::npos) {
        return base::Fail(fmt::format("unsupported path command '{}' at offset {}", cmd, at));
      }
      return base::Fail(fmt::format("path command '{}' at offset {} comes before any M", cmd, at));
    }
    auto num = [&]() { return sc.number(); };
    auto pt = [&]() -> base::Result<Point> {
      auto x = num();
      if (!x) return base::Fail(x.error());
      auto y = num();
      if (!y) return base::Fail(y.error());
      // Relative points are measured from cur, which moves only after a whole segment has been
      // read. Both control points of "c" therefore count from the segment's start.
      return rel ? Point{cur.x + *x, cur.y + *y} : Point{*x, *y};
    };
// On failure this returns from AppendPath itself. It declares a variable, which is why the cases
// using it have their own braces.
#define QUORLEX_SVG_TRY(var, expr) \
  auto var = (expr);               \
  if (!var) return base::Fail(var.error())
    switch (up) {
      case 'M': {
        QUORLEX_SVG_TRY(p, pt());
        begin(*p);
        cur = start = *p;
        cmd = rel ? 'l' : 'L';  // further pairs are line segments
        break;
      }
      case 'L': {
        QUORLEX_SVG_TRY(p, pt());
        stroke->points.push_back(cur = *p);
        break;
      }
      case 'H': {
        QUORLEX_SVG_TRY(x, num());
        cur.x = rel ? cur.x + *x : *x;
        stroke->points.push_back(cur);
        break;
      }
      case 'V': {
        QUORLEX_SVG_TRY(y, num());
        cur.y = rel ? cur.y + *y : *y;
        stroke->points.push_back(cur);
        break;
      }
      case 'C': {
        QUORLEX_SVG_TRY(c1, pt());
        QUORLEX_SVG_TRY(c2, pt());
        QUORLEX_SVG_TRY(p, pt());
        AppendCubic(stroke->points, cur, *c1, *c2, *p);
        cur = *p;
        break;
      }
      case 'Q': {
        QUORLEX_SVG_TRY(c1, pt());
        QUORLEX_SVG_TRY(p, pt());
        AppendQuad(stroke->points, cur, *c1, *p);
        cur = *p;
        break;
      }
      case 'A': {
        QUORLEX_SVG_TRY(rx, num());
        QUORLEX_SVG_TRY(ry, num());
        QUORLEX_SVG_TRY(rot, num());
        QUORLEX_SVG_TRY(large, sc.flag());
        QUORLEX_SVG_TRY(sweep, sc.flag());
        QUORLEX_SVG_TRY(p, pt());
        AppendArc(stroke->points, cur, *rx, *ry, *rot, *large, *sweep, *p);
        cur = *p;
        break;
      }
      case 'Z': {
        if (stroke) {
          // If the path was drawn back to its start by hand, that last point repeats the first and
          // closed already covers it.
          if (stroke->points.size() > 1 && stroke->points.back() == start) stroke->points.pop_back();
          stroke->closed = true;
          // A following command without M continues from the start point.
          Stroke again;
          finish();
          // In "M0 0H4V4Z" this leaves a new run holding just 0,0 behind the closed one. If
          // nothing is drawn from it, the next M or the end of the data removes it through finish.
          out.push_back(again);
          stroke = &out.back();
          stroke->points.push_back(start);
        }
        cur = start;
        break;
      }
      default:
        return base::Fail(fmt::format("unsupported path command '{}' at offset {}", cmd, at));
    }
#undef QUORLEX_SVG_TRY
  }
  // Drops a trailing single-point run, such as the one opened after a final Z.
  finish();
  return {};
}

}  // namespace quorlex::platform::svg::detail
