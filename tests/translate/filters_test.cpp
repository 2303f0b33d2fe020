/*
 * Exercises the removal of reasoning blocks and stray markup from model output, first piece by
 * piece and then on whole texts. A streamed case feeds its pieces in order to one fresh filter,
 * collects the text of the writes marked as changed, and then compares what Finish returns. The
 * helper tests pin the byte counts used to find a tag or a partly received one. The strip tests
 * cover the one-shot functions, where no state is carried between calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/translate/detail/filters.h"

namespace quorlex::translate::detail {
namespace {

struct StreamCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> reported;  // texts marked as changed, in order
  // Result of Finish; it can be longer than the last reported text, as with "x <thin", where
  // streaming shows just "x".
  std::string final;
};

TEST(ThinkFilter, StreamedPieces) {
  // In the first case "<th" is held back and the space before it trimmed, giving "Hello". Once the
  // block closes, that space returns beside the one in " world", hence two spaces.
  const std::vector<StreamCase> cases = {
      {"tags split across pieces keep inner spaces",
       {"Hello <th", "ink>plan</th", "ink> world"},
       {"Hello", "Hello  world"},
       "Hello  world"},
      {"reasoning first, then the answer", {"<think>", "step one", "</think>", "Bon", "jour"}, {"Bon", "Bonjour"},
       "Bonjour"},
      {"mixed case tags", {"<ThInK>x</THINK>", "answer"}, {"answer"}, "answer"},
      {"unclosed block hides the rest", {"before ", "<think>never", " closed"}, {"before"}, "before"},
      {"unclosed block with nothing before", {"<think>", "only reasoning"}, {}, ""},
      {"long reasoning with the closing tag split",
       {"<think>", std::string(100, 'r') + "</thi", "nk>ok"},
       {"ok"},
       "ok"},
      {"a held partial tag that turns out not to be one", {"a <thi", "s is"}, {"a", "a <this is"}, "a <this is"},
      {"a partial tag at the very end is kept by Finish", {"x <thin"}, {"x"}, "x <thin"},
      {"closing tag without opening is text", {"a</think>b"}, {"a</think>b"}, "a</think>b"},
      {"white space only reports nothing", {"  ", "\n"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    thinkFilter f;
    std::vector<std::string> reported;
    for (const auto& p : c.pieces) {
      auto u = f.Write(p);
      // The text is the whole visible text so far, not the newly added part.
      if (u.changed) reported.push_back(u.text);
    }
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(f.Finish(), c.final);
  }
}

TEST(ThinkFilter, UnchangedWriteReturnsTextMarkedUnchanged) {
  thinkFilter f;
  EXPECT_TRUE(f.Write("Hi").changed);
  // Trailing white space is trimmed from the visible text, so this piece changes nothing yet.
  auto again = f.Write("  ");
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.text, "Hi");
  auto empty = f.Write("");
  EXPECT_FALSE(empty.changed);
  EXPECT_EQ(empty.text, "Hi");
}

TEST(ThinkFilter, HoldsBackAtMostTheUnfinishedOpeningTag) {
  thinkFilter f;
  // "<think" (6 bytes) could still become a tag, so it is held; nothing else is.
  EXPECT_EQ(f.Write("abc<think").text, "abc");
  // The held bytes now form a full opening tag, so they vanish and the block hides what follows
  // until it is closed.
  EXPECT_EQ(f.Write(">").text, "abc");
  EXPECT_EQ(f.Write("</think>d").text, "abcd");
}

TEST(ThinkFilter, TagHelpers) {
  EXPECT_EQ(indexFoldASCII("xx<THINK>", "<think>"), 2u);
  EXPECT_EQ(indexFoldASCII("<thin", "<think>"), std::nullopt);
  EXPECT_EQ(indexFoldASCII("", "<think>"), std::nullopt);
  EXPECT_EQ(partialTagSuffixASCII("abc<TH", "<think>"), 3u);
  EXPECT_EQ(partialTagSuffixASCII("abc<think", "<think>"), 6u);
  EXPECT_EQ(partialTagSuffixASCII("abc<think>", "<think>"), 0u);  // a whole tag is no proper prefix
  EXPECT_EQ(partialTagSuffixASCII("<", "</think>"), 1u);
  EXPECT_EQ(partialTagSuffixASCII("abc", "<think>"), 0u);
}

TEST(StripThinkTags, WholeText) {
  EXPECT_EQ(stripThinkTags("<think>plan</think>\n\nAnswer"), "Answer");
  EXPECT_EQ(stripThinkTags("A<think>x</think>B<think>y</think>C"), "ABC");
  EXPECT_EQ(stripThinkTags("Start <think>never closed"), "Start");
  EXPECT_EQ(stripThinkTags("  plain  "), "plain");
}

TEST(StripWrapperTags, Table) {
  struct Case {
    const char* in;
    const char* normal;
    const char* streaming;
  };
  // The two results differ where the text ends in what may be an unfinished tag: "a <" stays whole
  // normally but becomes "a" when streaming. A tag with attributes is kept in both modes.
  const Case cases[] = {
      {"<line>Hi</line>", "Hi", "Hi"},
      {"  <line> hi </line>  ", "hi", "hi"},
      {"a<br/>b", "ab", "ab"},
      {"a<br />b", "ab", "ab"},
      {"<b >x</b\t>", "x", "x"},
      {"a</think>b", "ab", "ab"},
      {"<my-tag_2>x", "x", "x"},
      {"<a href=\"x\">y</a>", "<a href=\"x\">y", "<a href=\"x\">y"},
      {"1 < 2", "1 < 2", "1 < 2"},
      {"x<3", "x<3", "x<3"},
      {"<>", "<>", "<>"},
      {"a <", "a <", "a"},
      {"a </", "a </", "a"},
      {"Bonjour</li", "Bonjour</li", "Bonjour"},
      {"a <br /", "a <br /", "a"},
      {"a<b c", "a<b c", "a<b c"},
      {"中文<line>翻译</line>", "中文翻译", "中文翻译"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(stripWrapperTags(c.in, false), c.normal);
    EXPECT_EQ(stripWrapperTags(c.in, true), c.streaming);
  }
}

}  // namespace
}  // namespace quorlex::translate::detail
