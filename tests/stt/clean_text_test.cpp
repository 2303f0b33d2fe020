/*
 * Runs raw transcripts through CleanText: closed tags at the front and outer blanks go, and text
 * of nothing but ASCII punctuation or note signs becomes empty.
 */
#include "internal/stt/clean_text.h"

#include <gtest/gtest.h>

namespace quorlex::stt {
namespace {

TEST(CleanText, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A tag after other text stays, as does an unclosed one, and "。" is kept although "..." is not.
  const Case cases[] = {
      {"  [BLANK_AUDIO]  ", ""},
      {"(music) Hello", "Hello"},
      {"[Music] [Applause] 你好", "你好"},
      {"[Music] (Applause) [laughs] ok", "ok"},
      {"...", ""},
      {"♪ ♪", ""},
      {"- -- !?", ""},
      {"Привет", "Привет"},
      {"Γειά", "Γειά"},
      {"مرحبا", "مرحبا"},
      {"नमस्ते", "नमस्ते"},
      {"42", "42"},
      {"。", "。"},
      {"[unclosed", "[unclosed"},
      {"(unclosed", "(unclosed"},
      {"  Hello world  ", "Hello world"},
      {"Hello [not a tag]", "Hello [not a tag]"},
      {"[a] (b) ...", ""},
      {"", ""},
      {" \t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanText(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace quorlex::stt
