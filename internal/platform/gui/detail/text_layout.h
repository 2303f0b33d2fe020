// Line breaking for the text element: words break at spaces, Chinese,
// Japanese and Korean text may break between any two characters except
// before closing and after opening punctuation, a word wider than the line
// breaks where it must, and "\n" always breaks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorlex::platform::gui::detail {

struct TextLine {
  uint32_t Begin = 0;  // byte offsets into the text
  uint32_t End = 0;    // trailing spaces and the line feed are outside
  float Width = 0;
  bool operator==(const TextLine&) const = default;
};

// Advances of one font at one size: a table indexed by code point (as ImGui
// keeps it), a fallback for the rest, and the digit advance used for tabular
// figures.
struct GlyphAdvances {
  const float* Table = nullptr;
  size_t TableSize = 0;
  float Fallback = 0;
  float Scale = 1;
  float DigitWidth = 0;  // unscaled; the widest of 0-9
  bool Tabular = false;

  float Advance(char32_t c) const {
    if (Tabular && c >= '0' && c <= '9') return DigitWidth * Scale;
    float a = c < TableSize ? Table[c] : -1.0f;
    return (a < 0 ? Fallback : a) * Scale;
  }
};

// Appends the lines of text wrapped to max_width (no wrapping when it is not
// positive) to out, at most max_lines of them when max_lines > 0.
void BreakLines(std::string_view text, float max_width, int max_lines, const GlyphAdvances& advances,
                std::vector<TextLine>& out);

// Width of a run of text without wrapping.
float MeasureRun(std::string_view text, const GlyphAdvances& advances);

// Byte offset in line (absolute, within text) nearest to x from the line start.
uint32_t OffsetAtX(std::string_view text, const TextLine& line, float x, const GlyphAdvances& advances);
// X of a byte offset within a line.
float XAtOffset(std::string_view text, const TextLine& line, uint32_t offset, const GlyphAdvances& advances);

}  // namespace quorlex::platform::gui::detail
