/*
 * Feeds text to a Sentencer set to 2 and 28 and checks both what it hands out and what it holds
 * back. The rules sit in one table: a case pushes its strings in order, the returned pieces are
 * gathered into one list, and Pending() is read last. Numbered words and repeated characters make
 * the place of a cut readable in the expected string. Flush() and the spacing done by JoinText()
 * have tests of their own.
 */
#include "internal/stt/sentencer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlex::stt {
namespace {

// Both ends are included, and the numbers show where a cut fell: words(29, 30) gives "w29 w30". A
// start above the end gives an empty string.
std::string words(int from, int to) {
  std::string out;
  for (int i = from; i <= to; i++) out += (out.empty() ? "w" : " w") + std::to_string(i);
  return out;
}

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += unit;
  return out;
}

// Thirty words with a comma after word 10 and "and" as word 25.
std::string commaAndConjunction() {
  // Comma and conjunction both lie within the limit of 28 words. The wanted cut is before "and",
  // which leaves 24 words in the first piece.
  return words(1, 9) + " w10, " + words(11, 24) + " and " + words(26, 30);
}

// Sixty Han characters with "，" as the 11th and the 41st.
std::string hanWithCommas() { return repeat("字", 10) + "，" + repeat("字", 29) + "，" + repeat("字", 19); }

TEST(Sentencer, Rules) {
  struct Case {
    const char* name;
    std::vector<std::string> pushes;
    std::vector<std::string> want;
    std::string pending;
  };
  const Case cases[] = {
      {"sentence then rest", {"Hello world. How are"}, {"Hello world."}, "How are"},
      {"short first sentence joins the next", {"Yes. I agree."}, {"Yes. I agree."}, ""},
      {"short exclamation joins the next", {"OK! Thanks."}, {"OK! Thanks."}, ""},
      {"terminator at the end", {"We are done."}, {"We are done."}, ""},
      {"ellipsis is no end", {"Wait... what happened? Nothing"}, {"Wait... what happened?"}, "Nothing"},
      {"unicode ellipsis is no terminator", {"Well… I think so. Ok"}, {"Well… I think so."}, "Ok"},
      {"title abbreviation", {"Mr. Smith arrived late. Then"}, {"Mr. Smith arrived late."}, "Then"},
      {"dotted abbreviation", {"It is 5 p.m. now. Good"}, {"It is 5 p.m. now."}, "Good"},
      {"country abbreviation", {"The U.S. economy grew. Prices rose."}, {"The U.S. economy grew.", "Prices rose."}, ""},
      {"short dotted word", {"Version 3.5. Next one"}, {}, "Version 3.5. Next one"},
      {"dotted word up to five bytes", {"She is a Ph.D. She teaches."}, {"She is a Ph.D. She teaches."}, ""},
      {"abbreviation after a bracket", {"I met (Dr. Who today. Fine"}, {"I met (Dr. Who today."}, "Fine"},
      {"abbreviation after a curly quote", {"He wrote \u201Ce.g. this. Ok"}, {"He wrote \u201Ce.g. this."}, "Ok"},
      {"single letter is no abbreviation", {"Plan A. Then we go"}, {"Plan A."}, "Then we go"},
      {"decimal is no end", {"It is 3.14 in total. Yes"}, {"It is 3.14 in total."}, "Yes"},
      {"dot inside a word is no end", {"Hello.World is here"}, {}, "Hello.World is here"},
      {"question before exclamation", {"Is it really?! Yes"}, {"Is it really?!"}, "Yes"},
      {"closing apostrophe", {"He said 'stop!' Then he left."}, {"He said 'stop!'", "Then he left."}, ""},
      {"closing double quote", {"He said \"stop!\" Then he left."}, {"He said \"stop!\"", "Then he left."}, ""},
      {"closing bracket", {"He left (at last.) Then we ate"}, {"He left (at last.)"}, "Then we ate"},
      {"closing square bracket", {"It was late [sic.] We went home"}, {"It was late [sic.]"}, "We went home"},
      {"chinese", {"你好。我很好。谢谢"}, {"你好。我很好。"}, "谢谢"},
      {"cjk closing quote starts the next piece", {"他说「你好。」我们走吧。"}, {"他说「你好。", "」我们走吧。"}, ""},
      {"fullwidth question and exclamation", {"真的吗？太好了！嗯"}, {"真的吗？", "太好了！"}, "嗯"},
      {"japanese", {"こんにちは。元気ですか？はい"}, {"こんにちは。", "元気ですか？"}, "はい"},
      {"korean with spaces", {"안녕하세요. 반갑습니다. 네"}, {"안녕하세요.", "반갑습니다."}, "네"},
      {"one han character is one word", {"好。"}, {}, "好。"},
      {"three han characters are two words", {"你好吗。"}, {"你好吗。"}, ""},
      {"mixed field counts latin and han", {"中文abc。好"}, {"中文abc。"}, "好"},
      {"latin alone in a cjk sentence", {"abc。好"}, {}, "abc。好"},
      {"mixed sentence", {"我们用Python写code。好的"}, {"我们用Python写code。"}, "好的"},
      {"symbols count no words", {"- ... Yes. Go on"}, {}, "- ... Yes. Go on"},
      {"pieces joined with a space", {"Hello", "world."}, {"Hello world."}, ""},
      {"cjk pieces joined directly", {"你好", "世界。"}, {"你好世界。"}, ""},
      {"white space around pushes", {"  Hello  ", "\tworld. And\n"}, {"Hello world."}, "And"},
      {"thirty plain words", {words(1, 30)}, {words(1, 28)}, "w29 w30"},
      {"conjunction nearest the limit wins", {commaAndConjunction()}, {words(1, 9) + " w10, " + words(11, 24)}, "and " + words(26, 30)},
      {"comma nearest the limit", {words(1, 9) + " w10, " + words(11, 30)}, {words(1, 9) + " w10,"}, words(11, 30)},
      {"conjunction with punctuation", {words(1, 19) + " \"Because\" " + words(21, 30)}, {words(1, 19)}, "\"Because\" " + words(21, 30)},
      {"long text over several pushes", {words(1, 20), words(21, 40)}, {words(1, 28)}, words(29, 40)},
      {"sixty han characters", {repeat("字", 60)}, {repeat("字", 56)}, repeat("字", 4)},
      {"han clause comma", {hanWithCommas()}, {repeat("字", 10) + "，" + repeat("字", 29) + "，"}, repeat("字", 19)},
      {"over the limit without a cut position", {"a中" + repeat(" a", 27) + " "}, {}, "a中" + repeat(" a", 27)},
      {"long sentence stays whole", {words(1, 49) + " w50."}, {words(1, 49) + " w50."}, ""},
      {"sentence first then clause", {"Hi there. " + words(1, 30)}, {"Hi there.", words(1, 28)}, "w29 w30"},
  };
  for (const auto& c : cases) {
    // A fresh one for each case, since pending text would run into the next.
    Sentencer s = NewSentencer(2, 28);
    std::vector<std::string> got;
    for (const auto& p : c.pushes) {
      // A push may return several pieces or none. Words 1 to 20 stay below the limit; the push of
      // 21 to 40 passes it, gives 28 words and leaves twelve.
      auto out = s.Push(p);
      got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(s.Pending(), c.pending) << c.name;
  }
}

TEST(Sentencer, Flush) {
  Sentencer s = NewSentencer(2, 28);
  EXPECT_TRUE(s.Flush().empty());
  // One word without an end mark stays pending. Flush() hands it out all the same, though it is
  // below the minimum of two.
  EXPECT_TRUE(s.Push("So").empty());
  EXPECT_EQ(s.Flush(), std::vector<std::string>{"So"});
  EXPECT_EQ(s.Pending(), "");
  EXPECT_TRUE(s.Flush().empty());
  // Nothing of the flushed text comes back.
  EXPECT_EQ(s.Push("Next one."), std::vector<std::string>{"Next one."});
}

TEST(JoinText, Cases) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  // A space goes in only where neither neighbouring character is CJK, and the full-width "。"
  // counts as CJK. An empty side adds no space. A space already there is not considered: "Hello "
  // and "world" end up two spaces apart.
  const Case cases[] = {
      {"Hello", "世界", "Hello世界"},
      {"你好", "world", "你好world"},
      {"", "x", "x"},
      {"a", "", "a"},
      {"", "", ""},
      {"Hello", "world", "Hello world"},
      {"Hello ", "world", "Hello  world"},
      {"你好。", "Yes", "你好。Yes"},
      {"end.", "Next", "end. Next"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinText(c.a, c.b), c.want) << c.a << " + " << c.b;
}

}  // namespace
}  // namespace quorlex::stt
