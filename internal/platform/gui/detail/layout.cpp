/*
 * Turns a tree of nodes into final rectangles and text lines. ResolveStyles must run first, since
 * breaking text needs the font variant and size it settles. Measure then works from the leaves up,
 * answering how large a node would be at an offered width, and Arrange works from the root down,
 * fixing each rectangle and asking Measure again where the final width matters. Both write into
 * the nodes and append to tree_.lines, but they never add nodes, so references to nodes stay valid
 * throughout.
 */
#include "internal/platform/gui/detail/layout.h"

#include <algorithm>
#include <cmath>

namespace quorlex::platform::gui::detail {
namespace {

// NaN marks a value that was not set, for sizes as well as for font size and line height.
bool Fixed(float v) { return !std::isnan(v); }

// When lo exceeds hi, lo wins, a case std::clamp does not allow.
float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

bool InFlow(const Node& n) { return n.inset == kNone; }

float PadW(const Node& n) { return n.padding.Horizontal() + n.border.Left + n.border.Right; }
float PadH(const Node& n) { return n.padding.Vertical() + n.border.Top + n.border.Bottom; }

// Grows along a row (horizontal main axis) or a column.
float GrowFactor(const Node& c, bool row) {
  // An explicit factor beats the factor of 1 that Fill gives. Fill counts here along the main axis
  // alone.
  if (c.grow > 0) return c.grow;
  if (row ? c.fill_w : c.fill_h) return 1;
  return 0;
}

class Layouter {
 public:
  Layouter(Tree& tree, FontAtlas& fonts) : tree_(tree), fonts_(fonts) {}

  // Returns the outer size, with padding and border but without margin, for the outer width on
  // offer. The result may be wider than avail_w, because content that does not fit is not cut
  // here. For example, 200 on offer with 8 of padding and 1 of border on each side leaves 182 for
  // the content; content 50 wide then makes a node 68 wide.
  Size Measure(uint32_t i, float avail_w) {
    Node& n = tree_.at(i);
    // One result is kept per node, for the width last asked about; a different width measures
    // again and replaces it.
    if (n.cache_w == avail_w || (std::isinf(avail_w) && std::isinf(n.cache_w))) return n.cache_size;
    float outer_w = Fixed(n.width) ? n.width : std::min(avail_w, n.max_w);
    float inner_w = std::max(0.0f, outer_w - PadW(n));
    Size content;
    switch (n.kind) {
      case Kind::Text: content = MeasureText(n, inner_w); break;
      case Kind::Row:
      case Kind::Button: content = MeasureRow(n, inner_w); break;
      case Kind::Column: content = MeasureColumn(n, inner_w); break;
      case Kind::Box: content = MeasureBox(n, inner_w); break;
      case Kind::Spacer: break;
    }
    Size s;
    s.Width = Fixed(n.width) ? n.width : content.Width + PadW(n);
    s.Height = Fixed(n.height) ? n.height : content.Height + PadH(n);
    // The limits bind fixed sizes too, and the minimum wins over a smaller maximum.
    s.Width = Clamp(s.Width, n.min_w, std::max(n.min_w, n.max_w));
    s.Height = Clamp(s.Height, n.min_h, std::max(n.min_h, n.max_h));
    n.cache_w = avail_w;
    n.cache_size = s;
    return s;
  }

  void Arrange(uint32_t i, const Rect& r) {
    Node& n = tree_.at(i);
    n.rect = r;
    Rect inner{r.X + n.padding.Left + n.border.Left, r.Y + n.padding.Top + n.border.Top,
               std::max(0.0f, r.Width - PadW(n)), std::max(0.0f, r.Height - PadH(n))};
    switch (n.kind) {
      case Kind::Text:
        // The last break may have used another width, such as the full width on offer before the
        // node shrank to its text, so the lines are redone for the final one.
        if (n.lines_w != inner.Width) BreakText(n, inner.Width);
        break;
      case Kind::Row:
      case Kind::Button: ArrangeLine(n, inner, true); break;
      case Kind::Column: ArrangeLine(n, inner, false); break;
      case Kind::Box: ArrangeBox(n, inner); break;
      case Kind::Spacer: break;
    }
    // Insets count from the full outer rectangle r, so padding and border do not shift absolute
    // children.
    for (uint32_t c = n.first; c != kNone; c = tree_.at(c).next) {
      if (!InFlow(tree_.at(c))) ArrangeAbsolute(c, r);
    }
  }

 private:
  float LineHeightPx(const Node& n) const { return n.r_line_height * n.r_font_size; }

  void BreakText(Node& n, float width) {
    // Each break appends a fresh run of lines and leaves older runs in place. The node keeps an
    // index rather than a pointer, as the vector may move when it grows.
    n.lines_begin = static_cast<uint32_t>(tree_.lines.size());
    auto adv = fonts_.Advances(n.variant, n.r_font_size, n.r_tabular);
    // Allow for float noise so a text given exactly its measured width keeps its lines.
    float w = std::isinf(width) ? 0 : width + 0.01f;
    BreakLines(tree_.Str(n.text), w, n.max_lines, adv, tree_.lines);
    n.line_count = static_cast<uint32_t>(tree_.lines.size() - n.lines_begin);
    n.lines_w = width;
  }

  // Rounds the widest line up and multiplies the line height by the line count: a widest line of
  // 43.2 with two lines at font size 10 and line height 1.3 gives 44 by 26.
  Size MeasureText(Node& n, float inner_w) {
    BreakText(n, inner_w);
    float w = 0;
    for (const TextLine& l : LinesOf(tree_, n)) w = std::max(w, l.Width);
    return {std::ceil(w), LineHeightPx(n) * static_cast<float>(n.line_count)};
  }

  // Measures children that do not grow first, each against the width still left, then offers the
  // rest to the growing ones by factor. In a row 300 wide with gap 10, a child of 80 and growers
  // of factor 1 and 3, used reaches 100, so the growers are offered 50 and 150.
  Size MeasureRow(Node& n, float inner_w) {
    Size content;
    float used = 0, total_grow = 0;
    int count = 0;
    for (uint32_t c = n.first; c != kNone; c = tree_.at(c).next) {
      Node& ch = tree_.at(c);
      if (!InFlow(ch)) continue;
      if (count++ > 0) used += n.gap;
      used += ch.margin.Horizontal();
      if (GrowFactor(ch, true) > 0) {
        total_grow += GrowFactor(ch, true);
        continue;
      }
      Size s = Measure(c, std::max(0.0f, inner_w - used));
      used += s.Width;
      content.Height = std::max(content.Height, s.Height + ch.margin.Vertical());
    }
    float free = std::max(0.0f, inner_w - used);
    for (uint32_t c = n.first; c != kNone; c = tree_.at(c).next) {
      Node& ch = tree_.at(c);
      if (!InFlow(ch) || GrowFactor(ch, true) <= 0) continue;
      float share = std::isinf(free) ? free : free * GrowFactor(ch, true) / total_grow;
      Size s = Measure(c, share);
      // Adds what the child needs, not its share, so the row reports its content width instead of
      // the full width on offer. A spacer adds nothing.
      used += ch.kind == Kind::Spacer ? 0 : s.Width;
      content.Height = std::max(content.Height, s.Height + ch.margin.Vertical());
    }
    content.Width = used;
    return content;
  }

  // Heights are plainly summed, growing children included: Measure is given a width but no height,
  // so there is no free height to share out yet.
  Size MeasureColumn(Node& n, float inner_w) {
    Size content;
    int count = 0;
    for (uint32_t c = n.first; c != kNone; c = tree_.at(c).next) {
      Node& ch = tree_.at(c);
      if (!InFlow(ch)) continue;
      if (count++ > 0) content.Height += n.gap;
      Size s = Measure(c, std::max(0.0f, inner_w - ch.margin.Horizontal()));
      content.Height += s.Height + ch.margin.Vertical();
      content.Width = std::max(content.Width, s.Width + ch.margin.Horizontal());
    }
    return content;
  }

  Size MeasureBox(Node& n, float inner_w) {
    Size content;
    for (uint32_t c = n.first; c != kNone; c = tree_.at(c).next) {
      Node& ch = tree_.at(c);
      if (!InFlow(ch)) continue;
      Size s = Measure(c, std::max(0.0f, inner_w - ch.margin.Horizontal()));
      content.Width = std::max(content.Width, s.Width + ch.margin.Horizontal());
      content.Height = std::max(content.Height, s.Height + ch.margin.Vertical());
    }
    return content;
  }

  // Rows (row = true) and columns: main axis x or y.
  void ArrangeLine(Node& n, const Rect& inner, bool row) {
    const float main_len = row ? inner.Width : inner.Height;
    const float cross_len = row ? inner.Height : inner.Width;
    // Entries below base belong to the calls further up and must stay untouched.
    const size_t base = kids_.size();  // kids_ is a stack shared with nested calls
    float used = 0, total_grow = 0;
    for (uint32_t c = n.first; c != kNone; c = tree_.at(c).next) {
      Node& ch = tree_.at(c);
      if (!InFlow(ch)) continue;
      if (kids_.size() > base) used += n.gap;
      Kid k{c, 0, 0};
      float margin_main = row ? ch.margin.Horizontal() : ch.margin.Vertical();
      float margin_cross = row ? ch.margin.Vertical() : ch.margin.Horizontal();
      used += margin_main;
      float g = GrowFactor(ch, row);
      if (row) {
        // Cross size first where it does not depend on the main size.
        if (g > 0) {
          total_grow += g;
        } else {
          k.main = Measure(c, std::max(0.0f, main_len - used)).Width;
          used += k.main;
        }
      } else {
        // A column settles the width first because the height of wrapped text depends on it. A row
        // has to wait with the height until its children's widths are final.
        float w = CrossWidth(ch, cross_len - margin_cross, n.align);
        k.cross = w;
        if (g > 0) {
          total_grow += g;
        } else {
          k.main = Measure(c, w).Height;
          used += k.main;
        }
      }
      kids_.push_back(k);
    }
    const size_t count = kids_.size() - base;
    float free = main_len - used;
    // Free space of 200 with factors 1 and 3 gives 50 and 150. If a maximum of 100 cuts the
    // second, the 50 left over stays empty: it goes neither to the other child nor to the
    // justification. When the content overflows, the shares are 0 and the minimums still hold.
    if (total_grow > 0) {
      float share_free = std::max(0.0f, free);
      for (size_t j = base; j < kids_.size(); ++j) {
        Kid& k = kids_[j];
        Node& ch = tree_.at(k.index);
        float g = GrowFactor(ch, row);
        if (g <= 0) continue;
        float v = share_free * g / total_grow;
        float lo = row ? ch.min_w : ch.min_h;
        float hi = row ? ch.max_w : ch.max_h;
        k.main = Clamp(v, lo, std::max(lo, hi));
      }
      free = 0;
    }
    float pos = row ? inner.X : inner.Y;
    float extra_gap = 0;
    // Overflowing content has negative free space and simply starts at the front. With 60 free and
    // three children, SpaceBetween adds 30 to each of the two gaps; a lone child stays at the
    // start.
    if (free > 0 && total_grow == 0) {
      switch (n.justify) {
        case Justify::Start: break;
        case Justify::Center: pos += free * 0.5f; break;
        case Justify::End: pos += free; break;
        case Justify::SpaceBetween:
          if (count > 1) extra_gap = free / static_cast<float>(count - 1);
          break;
      }
    }
    for (size_t j = base; j < base + count; ++j) {
      const Kid k = kids_[j];  // a copy: nested calls may grow kids_
      Node& ch = tree_.at(k.index);
      Rect cr;
      if (row) {
        float h_avail = cross_len - ch.margin.Vertical();
        float h;
        if (Fixed(ch.height)) {
          h = ch.height;
        } else if (ch.fill_h || n.align == Alignment::Stretch) {
          h = Clamp(h_avail, ch.min_h, std::max(ch.min_h, ch.max_h));
        } else {
          // Asks again at the final width, which may wrap the text differently than the first
          // measurement did.
          h = Measure(k.index, k.main).Height;
        }
        float y = CrossPos(inner.Y, cross_len, h, ch.margin.Top, ch.margin.Bottom, n.align);
        pos += ch.margin.Left;
        cr = {pos, y, k.main, h};
        pos += k.main + ch.margin.Right + n.gap + extra_gap;
      } else {
        float x = CrossPos(inner.X, cross_len, k.cross, ch.margin.Left, ch.margin.Right, n.align);
        pos += ch.margin.Top;
        cr = {x, pos, k.cross, k.main};
        pos += k.main + ch.margin.Bottom + n.gap + extra_gap;
      }
      Arrange(k.index, cr);
    }
    // Drops this call's own entries so that the caller finds its part of the stack as it left it.
    kids_.resize(base);
  }

  // Width of a column's child: the whole for Fill or Stretch, else its content.
  float CrossWidth(Node& ch, float avail, Alignment align) {
    avail = std::max(0.0f, avail);
    if (Fixed(ch.width)) return ch.width;
    // Works by address, so ch must be the element inside tree_.nodes and not a copy.
    uint32_t index = static_cast<uint32_t>(&ch - tree_.nodes.data());
    if (ch.fill_w || align == Alignment::Stretch) return Clamp(avail, ch.min_w, std::max(ch.min_w, ch.max_w));
    // Wide content is held to the column's width, unless the child's own minimum is larger.
    return std::min(Measure(index, avail).Width, std::max(avail, ch.min_w));
  }

  // m0 and m1 are the margins before and after the child. With length 100, size 20 and margins 10
  // and 0, Center gives 10 + 70 / 2 = 45 and End gives 80.
  static float CrossPos(float start, float len, float size, float m0, float m1, Alignment align) {
    switch (align) {
      case Alignment::Center: return start + m0 + (len - m0 - m1 - size) * 0.5f;
      case Alignment::End: return start + len - m1 - size;
      case Alignment::Start:
      case Alignment::Stretch: break;
    }
    return start + m0;
  }

  void ArrangeBox(Node& n, const Rect& inner) {
    for (uint32_t c = n.first; c != kNone; c = tree_.at(c).next) {
      Node& ch = tree_.at(c);
      if (!InFlow(ch)) continue;
      float aw = std::max(0.0f, inner.Width - ch.margin.Horizontal());
      float ah = std::max(0.0f, inner.Height - ch.margin.Vertical());
      Size s = Measure(c, aw);
      float w = (ch.fill_w || n.align == Alignment::Stretch) && !Fixed(ch.width) ? aw : s.Width;
      float h = (ch.fill_h || n.align == Alignment::Stretch) && !Fixed(ch.height) ? ah : s.Height;
      if (w != s.Width) h = (ch.fill_h || n.align == Alignment::Stretch) ? h : Measure(c, w).Height;
      float x = CrossPos(inner.X, inner.Width, w, ch.margin.Left, ch.margin.Right, n.align);
      float y = CrossPos(inner.Y, inner.Height, h, ch.margin.Top, ch.margin.Bottom, n.align);
      Arrange(c, {x, y, w, h});
    }
  }

  void ArrangeAbsolute(uint32_t c, const Rect& parent) {
    Node& ch = tree_.at(c);
    const Inset& in = tree_.insets[ch.inset];
    float avail_w = parent.Width;
    if (in.Left && in.Right) avail_w = std::max(0.0f, parent.Width - *in.Left - *in.Right);
    Size s = Measure(c, avail_w);
    float w = (in.Left && in.Right && !Fixed(ch.width)) ? avail_w : s.Width;
    float h = s.Height;
    if (in.Top && in.Bottom && !Fixed(ch.height)) h = std::max(0.0f, parent.Height - *in.Top - *in.Bottom);
    // With both sides set, left decides the position; with neither, the child sits at the parent's
    // edge. In a parent 300 wide at x = 0, a right inset of 30 puts a child 100 wide at 170.
    float x = in.Left ? parent.X + *in.Left : in.Right ? parent.Right() - *in.Right - w : parent.X;
    float y = in.Top ? parent.Y + *in.Top : in.Bottom ? parent.Bottom() - *in.Bottom - h : parent.Y;
    Arrange(c, {x, y, w, h});
  }

  struct Kid {
    uint32_t index;
    float main;
    float cross;
  };

  Tree& tree_;
  FontAtlas& fonts_;
  std::vector<Kid> kids_;
};

}  // namespace

// One forward pass is enough only because a parent stands before its children in tree.nodes, so
// its r_ values are ready when a child reads them. Negative weight or tabular means inherit.
void ResolveStyles(Tree& tree, const Theme& theme, FontAtlas& fonts) {
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    Node& n = tree.nodes[i];
    if (n.parent == kNone) {
      n.r_font_size = Fixed(n.font_size) ? n.font_size : theme.FontSize;
      n.r_weight = n.weight >= 0 ? n.weight : 400;
      n.r_line_height = Fixed(n.line_height) ? n.line_height : kDefaultLineHeight;
      n.r_tabular = n.tabular == 1;
      n.r_color = n.has_color ? n.color : theme.Text;
      n.r_disabled = n.disabled;
    } else {
      const Node& p = tree.nodes[n.parent];
      n.r_font_size = Fixed(n.font_size) ? n.font_size : p.r_font_size;
      n.r_weight = n.weight >= 0 ? n.weight : p.r_weight;
      n.r_line_height = Fixed(n.line_height) ? n.line_height : p.r_line_height;
      n.r_tabular = n.tabular >= 0 ? n.tabular == 1 : p.r_tabular;
      n.r_disabled = n.disabled || p.r_disabled;
      // An own colour comes first, then the button style; buttons of these two styles therefore do
      // not inherit the parent's colour.
      if (n.has_color) {
        n.r_color = n.color;
      } else if (n.kind == Kind::Button && n.style == ButtonStyle::Primary) {
        n.r_color = theme.OnAccent;
      } else if (n.kind == Kind::Button && n.style == ButtonStyle::Normal) {
        n.r_color = theme.Text;
      } else {
        n.r_color = p.r_color;
      }
    }
    n.variant = fonts.Variant(n.r_font_size, n.r_weight);
    if (n.kind == Kind::Text) fonts.Require(n.variant, tree.Str(n.text));
    // Tooltips ignore the node's font; ShowTooltip asks for the same theme size and weight 400,
    // and the two must agree for the glyphs to be there.
    if (!n.tooltip.Empty()) fonts.Require(fonts.Variant(theme.FontSize, 400), tree.Str(n.tooltip));
  }
}

void LayoutTree(Tree& tree, FontAtlas& fonts, Size window) {
  if (tree.nodes.empty()) return;
  Layouter l(tree, fonts);
  // The measured size is dropped: the root gets the whole window whatever its content needs.
  l.Measure(0, window.Width);
  l.Arrange(0, {0, 0, window.Width, window.Height});
}

}  // namespace quorlex::platform::gui::detail
