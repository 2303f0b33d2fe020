// Style resolution, measurement and arrangement of a pass's tree.
//
// Rows and columns lay their children along a main axis: fixed sizes and
// content sizes first, then the free space shared among growing children
// (spacers, Grow, Fill along the main axis); without growing children the
// free space is placed by the justification. Across the main axis a child
// takes its content size (placed by the alignment) or, with Fill or the
// Stretch alignment, the whole. A box stacks its children over each other.
// Absolute children are out of the flow and placed by their insets.
#pragma once

#include "internal/platform/gui/detail/tree.h"
#include "internal/platform/gui/fonts.h"

namespace quorlex::platform::gui::detail {

inline constexpr float kDefaultLineHeight = 1.3f;

// Inherits text styles down the tree, picks each text's font and notes the
// glyphs the atlas lacks.
void ResolveStyles(Tree& tree, const Theme& theme, FontAtlas& fonts);

// Measures and arranges the whole tree into the window.
void LayoutTree(Tree& tree, FontAtlas& fonts, Size window);

// The text lines of a text node after layout.
inline std::span<const TextLine> LinesOf(const Tree& tree, const Node& n) {
  return std::span<const TextLine>(tree.lines.data() + n.lines_begin, n.line_count);
}

}  // namespace quorlex::platform::gui::detail
