/*
 * Breaks text into lines greedily and converts between byte offsets and x positions within a line.
 * BreakLines yields byte ranges with widths, and OffsetAtX and XAtOffset walk such a range again,
 * adding up the same advances. They agree with the broken lines only when given the same text and
 * advances. No state but a reused scratch buffer outlives a call.
 */
#include "internal/platform/gui/detail/text_layout.h"

#include "internal/base/text.h"

namespace quorlex::platform::gui::detail {
namespace {

bool IsCJK(char32_t c) {
  if (c < 0x2E80) return false;  // nothing below the CJK radicals is; spares the script lookup
  return base::IsHan(c) || base::IsHiragana(c) || base::IsKatakana(c) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

// Characters that must not start a line.
bool NoBreakBefore(char32_t c) {
  // Consulted only for breaks next to a CJK character. Breaks at spaces and forced breaks inside a
  // word ignore it.
  switch (c) {
    case ',': case '.': case '!': case '?': case ':': case ';': case ')': case ']': case '}':
    case 0x3001: case 0x3002: case 0xFF0C: case 0xFF0E: case 0xFF01: case 0xFF1F: case 0xFF1A: case 0xFF1B:
    case 0xFF09: case 0x300D: case 0x300F: case 0x3011: case 0x3015: case 0x3009: case 0x300B: case 0x3017:
    case 0x2019: case 0x201D: case 0x2026: case 0x30FC: case 0x3005: case 0x00B7: case 0x30FB:
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: case 0x3063: case 0x3083: case 0x3085:
    case 0x3087: case 0x308E: case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7: case 0x30A9: case 0x30C3:
    case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30F5: case 0x30F6:
      return true;
  }
  return false;
}

// Characters that must not end a line.
bool NoBreakAfter(char32_t c) {
  switch (c) {
    case '(': case '[': case '{':
    case 0xFF08: case 0x300C: case 0x300E: case 0x3010: case 0x3014: case 0x3008: case 0x300A: case 0x3016:
    case 0x2018: case 0x201C:
      return true;
  }
  return false;
}

// The no-break space U+00A0 is not listed, so words joined by it stay together.
bool IsBreakSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

// ASCII without the call; most of every text is ASCII or starts so.
inline char32_t Decode(std::string_view s, size_t i, size_t* n) {
  // char may be signed; without the cast, bytes from 0x80 up could be negative and pass for ASCII.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *n = 1;
    return b;
  }
  return base::DecodeRune(s, i, n);
}

struct Glyph {
  uint32_t pos;
  uint32_t len;
  char32_t c;
  float advance;
};

}  // namespace

float MeasureRun(std::string_view text, const GlyphAdvances& advances) {
  float w = 0;
  for (size_t i = 0, n; i < text.size(); i += n) w += advances.Advance(Decode(text, i, &n));
  return w;
}

void BreakLines(std::string_view text, float max_width, int max_lines, const GlyphAdvances& advances,
                std::vector<TextLine>& out) {
  const bool wrap = max_width > 0;
  // Counts the lines of this call alone, since out may already hold others.
  size_t emitted = 0;
  auto full = [&] { return max_lines > 0 && emitted >= static_cast<size_t>(max_lines); };
  auto emit = [&](uint32_t begin, uint32_t end, float width) {
    out.push_back({begin, end, width});
    ++emitted;
  };

  // Most texts are one line that fits.
  if (text.find('\n') == std::string_view::npos) {
    // The scan stops at the first overflow and leaves the text to the full algorithm. Empty text
    // fits and gives one empty line.
    float w = 0;
    bool fits = true;
    for (size_t i = 0, n; i < text.size() && fits; i += n) {
      w += advances.Advance(Decode(text, i, &n));
      fits = !wrap || w <= max_width;
    }
    if (fits) {
      uint32_t end = static_cast<uint32_t>(text.size());
      float trailing = 0;
      // Stepping back by bytes is sound, as a space or tab byte never occurs inside a multi-byte
      // UTF-8 character.
      while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        trailing += advances.Advance(static_cast<unsigned char>(text[--end]));
      }
      emit(0, end, w - trailing);
      return;
    }
  }

  thread_local std::vector<Glyph> glyphs;
  size_t para = 0;
  // Each round handles one paragraph, which gives at least one line unless the limit is reached:
  // "a\n" gives 0 to 1 and an empty line at 2.
  while (!full()) {
    size_t nl = text.find('\n', para);
    size_t para_end = nl == std::string_view::npos ? text.size() : nl;
    glyphs.clear();
    for (size_t i = para, n; i < para_end; i += n) {
      char32_t c = Decode(text, i, &n);
      glyphs.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(n), c, advances.Advance(c)});
    }
    auto pos_of = [&](size_t g) { return g < glyphs.size() ? glyphs[g].pos : static_cast<uint32_t>(para_end); };

    size_t begin = 0;
    bool first_line = true;
    while (!full()) {
      // Only continuation lines drop leading spaces; a paragraph keeps its indentation.
      if (!first_line) {
        while (begin < glyphs.size() && IsBreakSpace(glyphs[begin].c)) ++begin;
      }
      first_line = false;
      float w = 0, w_solid = 0;  // with and without trailing spaces
      // The last possible break, as glyph indices: the line would end at cand_end and the next
      // begin at cand_next. Spaces between the two belong to neither line.
      size_t cand_end = 0, cand_next = 0;
      float cand_width = 0;
      bool have_cand = false, broke = false;
      for (size_t j = begin; j < glyphs.size(); ++j) {
        const Glyph& g = glyphs[j];
        bool space = IsBreakSpace(g.c);
        if (j > begin) {
          char32_t prev = glyphs[j - 1].c;
          if (space && !IsBreakSpace(prev)) {
            cand_end = j, cand_next = j, cand_width = w_solid, have_cand = true;
          } else if (!space && !IsBreakSpace(prev) && (IsCJK(g.c) || IsCJK(prev)) && !NoBreakBefore(g.c) &&
                     !NoBreakAfter(prev)) {
            cand_end = j, cand_next = j, cand_width = w_solid, have_cand = true;
          } else if (!space && IsBreakSpace(prev) && have_cand) {
            cand_next = j;
          }
        }
        // Spaces never overflow, so they may hang past the edge. Requiring j > begin puts at least
        // one glyph on each line, so the loop advances even when a glyph is wider than max_width.
        // With advances of 10 and width 50, "ab cde f" overflows at "e", ends the first line after
        // "ab" with width 20 and resumes at "c"; "abcdefg" has no candidate and is cut before "f".
        if (!space && wrap && j > begin && w + g.advance > max_width) {
          if (have_cand) {
            emit(pos_of(begin), pos_of(cand_end), cand_width);
            begin = cand_next;
          } else {
            emit(pos_of(begin), pos_of(j), w_solid);
            begin = j;
          }
          broke = true;
          break;
        }
        w += g.advance;
        if (!space) w_solid = w;
      }
      if (broke) continue;
      size_t end = glyphs.size();
      while (end > begin && IsBreakSpace(glyphs[end - 1].c)) --end;
      emit(pos_of(begin), pos_of(end), w_solid);
      break;
    }
    if (nl == std::string_view::npos) break;
    para = nl + 1;
  }
}

uint32_t OffsetAtX(std::string_view text, const TextLine& line, float x, const GlyphAdvances& advances) {
  float at = 0;
  for (size_t i = line.Begin, n; i < line.End; i += n) {
    float a = advances.Advance(Decode(text, i, &n));
    // The middle of a glyph decides: with advances of 10, x 14 gives the offset after the first
    // glyph and x 16 the one after the second. An x left of the line gives the start of a
    // non-empty line, one beyond it the end.
    if (x < at + a * 0.5f) return static_cast<uint32_t>(i);
    at += a;
  }
  return line.End;
}

// Offsets before the line give 0 and those past its end the full width. An offset inside a
// multi-byte character counts that character whole.
float XAtOffset(std::string_view text, const TextLine& line, uint32_t offset, const GlyphAdvances& advances) {
  float at = 0;
  for (size_t i = line.Begin, n; i < line.End && i < offset; i += n) at += advances.Advance(Decode(text, i, &n));
  return at;
}

}  // namespace quorlex::platform::gui::detail
