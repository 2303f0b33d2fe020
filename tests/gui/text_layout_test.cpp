/*
 * Checks line breaking, measuring and hit positions against made-up glyph widths, so that expected
 * results can be worked out by hand. FixedAdvances supplies the widths, and Break runs BreakLines
 * with them and turns the resulting ranges into strings for the table of cases. The remaining
 * tests call BreakLines directly, because they need the line records themselves for widths and
 * offsets.
 */
#include "internal/platform/gui/detail/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlex::platform::gui::detail {
namespace {

// Every character 10 wide, digits 6 wide but 8 as tabular figures.
struct FixedAdvances {
  std::vector<float> table;
  GlyphAdvances adv;
  explicit FixedAdvances(bool tabular = false) : table(0x10000, 10.0f) {
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = 6;
    // Narrower than the other digits, so that proportional and tabular measuring give clearly
    // different sums.
    table['1'] = 4;
    // adv points into this object's own table, so a copied FixedAdvances would still refer to the
    // original's storage.
    adv.Table = table.data();
    adv.TableSize = table.size();
    adv.Fallback = 10;
    adv.DigitWidth = 8;
    adv.Tabular = tabular;
  }
};

// A width of 0 turns wrapping off and max_lines of 0 sets no limit. Begin and End are byte offsets
// into text.
std::vector<std::string> Break(std::string_view text, float width, int max_lines = 0, bool tabular = false) {
  FixedAdvances f(tabular);
  std::vector<TextLine> lines;
  BreakLines(text, width, max_lines, f.adv, lines);
  std::vector<std::string> out;
  for (const TextLine& l : lines) out.emplace_back(text.substr(l.Begin, l.End - l.Begin));
  return out;
}

struct Case {
  const char* name;
  const char* text;
  float width;
  int max_lines;
  std::vector<std::string> want;
};

// A line may fill the width exactly: four characters fit in 40. In the closing punctuation case
// the comma may not start a line, so the character before it moves down with it, giving three
// characters and then four.
TEST(BreakLinesTest, Cases) {
  const Case cases[] = {
      {"fits", "one two", 100, 0, {"one two"}},
      {"no wrap without a width", "one two three four", 0, 0, {"one two three four"}},
      {"words break at spaces", "one two three", 75, 0, {"one two", "three"}},
      {"spaces at a break are dropped", "one    two", 40, 0, {"one", "two"}},
      {"a long word breaks where it must", "abcdefghij", 40, 0, {"abcd", "efgh", "ij"}},
      {"line feeds always break", "a\nb\n\nc", 100, 0, {"a", "b", "", "c"}},
      {"Han text breaks anywhere", "实时翻译字幕正在识别", 40, 0, {"实时翻译", "字幕正在", "识别"}},
      {"no closing punctuation at a line start", "实时翻译，字幕", 40, 0, {"实时翻", "译，字幕"}},
      {"no opening bracket at a line end", "实时翻「译」字幕", 40, 0, {"实时翻", "「译」字", "幕"}},
      {"kana and Latin mix", "リアルtime", 40, 0, {"リアル", "time"}},
      {"Hangul breaks at spaces", "실시간 번역입니다", 50, 0, {"실시간", "번역입니다"}},
      {"cut to the maximum lines", "one two three four five", 40, 2, {"one", "two"}},
      {"one line at most", "实时翻译字幕正在识别", 40, 1, {"实时翻译"}},
      {"empty text is one empty line", "", 100, 0, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Break(c.text, c.width, c.max_lines), c.want) << c.name;
  }
}

TEST(BreakLinesTest, WidthsLeaveOutTrailingSpacesAndUseTabularDigits) {
  FixedAdvances f;
  std::vector<TextLine> lines;
  BreakLines("ab  cd", 35, 0, f.adv, lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[0].Width, 20);
  EXPECT_FLOAT_EQ(lines[1].Width, 20);

  // Four ones take 4 * 4 = 16, or 4 * 8 = 32 as tabular figures. The colon keeps its own 10, so
  // "1:00" is 8 + 10 + 8 + 8 = 34.
  EXPECT_FLOAT_EQ(MeasureRun("1111", f.adv), 16);
  FixedAdvances tab(true);
  EXPECT_FLOAT_EQ(MeasureRun("1111", tab.adv), 32);
  EXPECT_FLOAT_EQ(MeasureRun("1:00", tab.adv), 34);
}

// Positions snap to the nearer character edge and come back as byte offsets. At x 36 the first Han
// character spans 30 to 40, so its far edge wins: three single bytes plus three give offset 6, and
// XAtOffset maps that back to 40.
TEST(BreakLinesTest, OffsetsAndPositionsWithinALine) {
  FixedAdvances f;
  std::string text = "ab 实时";
  std::vector<TextLine> lines;
  BreakLines(text, 0, 0, f.adv, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(OffsetAtX(text, lines[0], 0, f.adv), 0u);
  EXPECT_EQ(OffsetAtX(text, lines[0], 14, f.adv), 1u);    // past the middle of "a"
  EXPECT_EQ(OffsetAtX(text, lines[0], 36, f.adv), 6u);    // after "实" (3 bytes at 3)
  EXPECT_EQ(OffsetAtX(text, lines[0], 500, f.adv), 9u);   // the end
  EXPECT_FLOAT_EQ(XAtOffset(text, lines[0], 6, f.adv), 40);
}

}  // namespace
}  // namespace quorlex::platform::gui::detail
