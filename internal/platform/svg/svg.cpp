/*
 * Turns the text of an outline icon into strokes in view-box units, or into an error that says
 * what was refused. Parse pulls tags one at a time from Reader and takes the view box and default
 * style from the root. For each shape it lays the shape's own attributes over those defaults with
 * applyStyle, and appendShape adds the geometry using the helpers in detail. Parse then stamps the
 * style onto the strokes just added. The first error ends the parse, so a partly filled Icon is
 * not returned.
 */
#include "internal/platform/svg/svg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/platform/svg/svg_geometry.h"

namespace quorlex::platform::svg {
namespace {

using Attributes = std::map<std::string, std::string, std::less<>>;

// One tag as written, with no link to its partner: Parse matches the closing tag itself. The
// offset is that of the "<", for use in messages.
struct Tag {
  std::string name;
  Attributes attrs;
  bool closing = false;      // </name>
  bool selfClosing = false;  // <name ... />
  size_t offset = 0;
};

// The stroke style in force for an element: its own attributes over the
// root's.
struct Style {
  // These are SVG's own initial values. Since Parse accepts only fill "none" and stroke
  // "currentColor", an icon has to set both, on the root or on the shape.
  std::string fill = "black";
  std::string stroke = "none";
  float width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

// A forward-only cursor over text it does not own, so the text must outlive the reader. i_ moves
// past what has been accepted, and a failed read is not meant to be resumed.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // The next tag, skipping the XML declaration, comments and white space;
  // none at the end of the text.
  base::Result<std::optional<Tag>> next() {
    // Loops because declarations and comments may follow one another in any number before the next
    // real tag.
    for (;;) {
      while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ >= s_.size()) return std::optional<Tag>{};
      if (s_[i_] != '<') return fail(i_, "text outside a tag");
      if (s_.substr(i_).starts_with("<?")) {
        if (auto r = skipPast("?>"); !r) return base::Fail(r.error());
        continue;
      }
      if (s_.substr(i_).starts_with("<!--")) {
        if (auto r = skipPast("-->"); !r) return base::Fail(r.error());
        continue;
      }
      return tag();
    }
  }

  std::unexpected<base::Error> fail(size_t at, std::string_view what) const {
    return base::Fail(fmt::format("{} at offset {}", what, at));
  }

 private:
  base::Result<void> skipPast(std::string_view end) {
    size_t at = s_.find(end, i_);
    if (at == std::string_view::npos) return fail(i_, fmt::format("no closing \"{}\"", end));
    i_ = at + end.size();
    return {};
  }

  bool nameChar(char c) const {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
  }

  // Returns an empty string and does not move when the cursor is not on a name character; callers
  // treat that as the error case.
  std::string name() {
    size_t start = i_;
    while (i_ < s_.size() && nameChar(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  void spaces() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  // Expects the cursor on "<", which next() has checked. It leaves the cursor just behind the
  // closing ">".
  base::Result<std::optional<Tag>> tag() {
    Tag t;
    t.offset = i_++;
    if (i_ < s_.size() && s_[i_] == '/') {
      t.closing = true;
      ++i_;
    }
    t.name = name();
    // This also refuses markup such as "<!DOCTYPE", because "!" is not a name character.
    if (t.name.empty()) return fail(t.offset, "a tag without a name");
    for (;;) {
      spaces();
      if (i_ >= s_.size()) return fail(t.offset, fmt::format("unterminated <{}>", t.name));
      if (s_[i_] == '>') {
        ++i_;
        return std::optional<Tag>(std::move(t));
      }
      // A closing tag may not be self-closing as well, so "</svg/>" falls through to the error
      // below.
      if (!t.closing && s_.substr(i_).starts_with("/>")) {
        i_ += 2;
        t.selfClosing = true;
        return std::optional<Tag>(std::move(t));
      }
      if (t.closing) return fail(i_, fmt::format("unexpected text in </{}>", t.name));
      // Kept for the messages below, so that they point at the start of the attribute and not at
      // where reading stopped.
      size_t at = i_;
      std::string key = name();
      if (key.empty()) return fail(at, fmt::format("unexpected '{}' in <{}>", s_[at], t.name));
      spaces();
      if (i_ >= s_.size() || s_[i_] != '=') return fail(i_, fmt::format("attribute {} without a value", key));
      ++i_;
      spaces();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) {
        return fail(i_, fmt::format("attribute {} without a quoted value", key));
      }
      // The value runs to the next quote of the same kind, so the other kind may stand inside it:
      // "it's" is one value.
      char quote = s_[i_++];
      size_t end = s_.find(quote, i_);
      if (end == std::string_view::npos) return fail(at, fmt::format("unterminated value of {}", key));
      std::string value(s_.substr(i_, end - i_));
      i_ = end + 1;
      // emplace keeps an existing entry and reports false, which is how a repeated attribute is
      // noticed.
      if (!t.attrs.emplace(key, std::move(value)).second) return fail(at, fmt::format("attribute {} given twice", key));
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Overwrites just the fields whose attributes are present, so calling it on a copy of the root's
// style gives inheritance. Colours are stored unchecked here; Parse judges them once both levels
// have been combined. After an error the style may be partly updated.
base::Result<void> applyStyle(const Attributes& attrs, Style& style) {
  for (std::string_view banned : {"transform", "style", "class"}) {
    if (attrs.contains(banned)) return base::Fail(fmt::format("attribute {} is not supported", banned));
  }
  if (auto it = attrs.find("fill"); it != attrs.end()) style.fill = it->second;
  if (auto it = attrs.find("stroke"); it != attrs.end()) style.stroke = it->second;
  if (auto it = attrs.find("stroke-width"); it != attrs.end()) {
    auto v = detail::ParseNumbers(it->second);
    // A list such as "1 2" parses as numbers but is refused here, as are zero and negative widths.
    if (!v || v->size() != 1 || (*v)[0] <= 0) return base::Fail(fmt::format("bad stroke-width \"{}\"", it->second));
    style.width = (*v)[0];
  }
  if (auto it = attrs.find("stroke-linecap"); it != attrs.end()) {
    if (it->second == "round") style.cap = LineCap::Round;
    else if (it->second == "butt") style.cap = LineCap::Butt;
    else if (it->second == "square") style.cap = LineCap::Square;
    else return base::Fail(fmt::format("bad stroke-linecap \"{}\"", it->second));
  }
  if (auto it = attrs.find("stroke-linejoin"); it != attrs.end()) {
    if (it->second == "round") style.join = LineJoin::Round;
    else if (it->second == "miter") style.join = LineJoin::Miter;
    else if (it->second == "bevel") style.join = LineJoin::Bevel;
    else return base::Fail(fmt::format("bad stroke-linejoin \"{}\"", it->second));
  }
  return {};
}

// Returns the values in the order of the names, required ones first, then the optional ones. A
// missing optional value is NAN so that positions stay fixed; ParseNumbers refuses non-finite
// input, so NAN cannot come from the text.
base::Result<std::vector<float>> numbers(const Attributes& attrs, std::initializer_list<const char*> names,
                                         std::initializer_list<const char*> optional = {}) {
  std::vector<float> out;
  auto read = [&](const char* n, bool required) -> base::Result<void> {
    auto it = attrs.find(n);
    if (it == attrs.end()) {
      if (required) return base::Fail(fmt::format("missing attribute {}", n));
      out.push_back(NAN);
      return {};
    }
    auto v = detail::ParseNumbers(it->second);
    if (!v || v->size() != 1) return base::Fail(fmt::format("attribute {} is not a number: \"{}\"", n, it->second));
    out.push_back((*v)[0]);
    return {};
  };
  for (auto n : names) {
    if (auto r = read(n, true); !r) return base::Fail(r.error());
  }
  for (auto n : optional) {
    if (auto r = read(n, false); !r) return base::Fail(r.error());
  }
  return out;
}

// Adds geometry and the closed flag only; width, cap and join keep their defaults until Parse sets
// them. A path may add several strokes or none, while the other shapes add one.
base::Result<void> appendShape(const Tag& t, std::vector<Stroke>& out) {
  if (t.name == "path") {
    auto it = t.attrs.find("d");
    if (it == t.attrs.end()) return base::Fail("missing attribute d");
    if (auto r = detail::AppendPath(it->second, out); !r) return base::Fail(base::Wrap("d", r.error()));
    return {};
  }
  if (t.name == "line") {
    auto v = numbers(t.attrs, {"x1", "y1", "x2", "y2"});
    if (!v) return base::Fail(v.error());
    out.push_back(Stroke{{{(*v)[0], (*v)[1]}, {(*v)[2], (*v)[3]}}});
    return {};
  }
  if (t.name == "polyline") {
    auto it = t.attrs.find("points");
    if (it == t.attrs.end()) return base::Fail("missing attribute points");
    auto v = detail::ParseNumbers(it->second);
    if (!v) return base::Fail(base::Wrap("points", v.error()));
    // Two pairs are the least that make a segment. "0,0 5,5 10,0" gives six numbers and so three
    // points; five numbers would leave an x without its y.
    if (v->size() < 4 || v->size() % 2) return base::Fail("points must be two or more x,y pairs");
    Stroke s;
    for (size_t i = 0; i < v->size(); i += 2) s.points.push_back({(*v)[i], (*v)[i + 1]});
    out.push_back(std::move(s));
    return {};
  }
  if (t.name == "circle") {
    auto v = numbers(t.attrs, {"cx", "cy", "r"});
    if (!v) return base::Fail(v.error());
    float cx = (*v)[0], cy = (*v)[1], r = (*v)[2];
    if (r <= 0) return base::Fail("circle radius must be positive");
    Stroke s;
    s.closed = true;
    // AppendArc leaves out its start point, so that is pushed first. The circle is drawn as two
    // half turns because an arc whose ends coincide adds nothing.
    s.points.push_back({cx + r, cy});
    detail::AppendArc(s.points, {cx + r, cy}, r, r, 0, false, true, {cx - r, cy});
    detail::AppendArc(s.points, {cx - r, cy}, r, r, 0, false, true, {cx + r, cy});
    // The second arc ends on the first point again; closed already implies that joining segment.
    s.points.pop_back();
    out.push_back(std::move(s));
    return {};
  }
  if (t.name == "rect") {
    auto v = numbers(t.attrs, {"width", "height"}, {"x", "y", "rx", "ry"});
    if (!v) return base::Fail(v.error());
    float w = (*v)[0], h = (*v)[1];
    float x = std::isnan((*v)[2]) ? 0 : (*v)[2], y = std::isnan((*v)[3]) ? 0 : (*v)[3];
    float rx = (*v)[4], ry = (*v)[5];
    if (w <= 0 || h <= 0) return base::Fail("rect width and height must be positive");
    // A missing radius takes the value of the other, and with neither given both are 0. Each is
    // then limited to half its side: width 10, height 4 and rx 3 give rx 3 and ry 2.
    if (std::isnan(rx)) rx = std::isnan(ry) ? 0 : ry;
    if (std::isnan(ry)) ry = rx;
    rx = std::clamp(rx, 0.0f, w / 2);
    ry = std::clamp(ry, 0.0f, h / 2);
    Stroke s;
    s.closed = true;
    auto corner = [&](Point from, Point to) {
      if (rx > 0 && ry > 0) detail::AppendArc(s.points, from, rx, ry, 0, false, true, to);
    };
    // The outline starts after the top left corner and runs right, down, left and up. With y
    // pointing down that is the positive angle direction, so the corners pass sweep as true.
    s.points.push_back({x + rx, y});
    s.points.push_back({x + w - rx, y});
    corner({x + w - rx, y}, {x + w, y + ry});
    s.points.push_back({x + w, y + h - ry});
    corner({x + w, y + h - ry}, {x + w - rx, y + h});
    s.points.push_back({x + rx, y + h});
    corner({x + rx, y + h}, {x, y + h - ry});
    s.points.push_back({x, y + ry});
    corner({x, y + ry}, {x + rx, y});
    // The run ends where it began. A 10 by 4 rect at 0,0 without radii pushes 0,0 then 10,0 then
    // 10,4 then 0,4 then 0,0, and keeps four points.
    if (s.points.back() == s.points.front()) s.points.pop_back();
    // When a radius reaches half its side, the straight edge between two corners has no length and
    // its ends can coincide. The repeats are removed so that no empty segment remains.
    s.points.erase(std::unique(s.points.begin(), s.points.end()), s.points.end());
    out.push_back(std::move(s));
    return {};
  }
  return base::Fail(fmt::format("element <{}> is not supported", t.name));
}

}  // namespace

base::Result<Icon> Parse(std::string_view text) {
  Reader reader(text);
  auto first = reader.next();
  if (!first) return base::Fail(first.error());
  // The null check comes first: an empty text yields success without a tag, and the other tests
  // dereference it.
  if (!*first || (*first)->name != "svg" || (*first)->closing || (*first)->selfClosing) {
    return base::Fail("the text does not begin with an <svg> element");
  }
  const Tag root = std::move(**first);
  Icon icon;
  auto box = root.attrs.find("viewBox");
  if (box == root.attrs.end()) return base::Fail("<svg> has no viewBox");
  auto v = detail::ParseNumbers(box->second);
  // Width and height must be positive, since scaling the icon divides by them; the origin may be
  // negative.
  if (!v || v->size() != 4 || (*v)[2] <= 0 || (*v)[3] <= 0) {
    return base::Fail(fmt::format("bad viewBox \"{}\"", box->second));
  }
  icon.minX = (*v)[0];
  icon.minY = (*v)[1];
  icon.width = (*v)[2];
  icon.height = (*v)[3];
  Style rootStyle;
  if (auto r = applyStyle(root.attrs, rootStyle); !r) return base::Fail(base::Wrap("<svg>", r.error()));
  for (;;) {
    auto next = reader.next();
    if (!next) return base::Fail(next.error());
    if (!*next) return base::Fail("<svg> is not closed");
    const Tag& t = **next;
    // Shapes have to be self-closing and so open nothing, which leaves </svg> as the one closing
    // tag that can be valid here.
    if (t.closing) {
      if (t.name != "svg") return base::Fail(fmt::format("unexpected </{}> at offset {}", t.name, t.offset));
      break;
    }
    auto where = [&](const base::Error& e) { return base::Wrap(fmt::format("<{}> at offset {}", t.name, t.offset), e); };
    if (!t.selfClosing) return base::Fail(where(base::Error("shapes must be empty elements (<... />)")));
    // A fresh copy for each shape, so one shape's attributes do not leak into the next.
    Style style = rootStyle;
    if (auto r = applyStyle(t.attrs, style); !r) return base::Fail(where(r.error()));
    if (style.fill != "none") return base::Fail(where(base::Error(fmt::format("fill \"{}\": only strokes are drawn", style.fill))));
    if (style.stroke != "currentColor") {
      return base::Fail(where(base::Error(fmt::format("stroke \"{}\": icons draw in currentColor", style.stroke))));
    }
    // Remembers where this shape's strokes begin. With two strokes present, a path with two
    // separate runs adds indices 2 and 3, and just those get its style.
    size_t from = icon.strokes.size();
    if (auto r = appendShape(t, icon.strokes); !r) return base::Fail(where(r.error()));
    for (size_t i = from; i < icon.strokes.size(); ++i) {
      icon.strokes[i].width = style.width;
      icon.strokes[i].cap = style.cap;
      icon.strokes[i].join = style.join;
    }
  }
  // Comments and white space may follow </svg>; another tag or stray text may not.
  auto rest = reader.next();
  if (!rest) return base::Fail(rest.error());
  if (*rest) return base::Fail(fmt::format("unexpected <{}> after </svg>", (*rest)->name));
  // Reached by an <svg> without shapes, and by one whose paths hold single points, such as "M1 1",
  // which AppendPath drops.
  if (icon.strokes.empty()) return base::Fail("the icon draws nothing");
  return icon;
}

}  // namespace quorlex::platform::svg
