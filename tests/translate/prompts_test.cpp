/*
 * Pins the exact wording of the prompts and of the message that carries earlier turns to the
 * model. Whole strings are compared, so a change in wording, spacing or block order fails here.
 * The cases also settle which inputs are trimmed, which are passed on untouched and what an empty
 * language means.
 */
#include <gtest/gtest.h>

#include <vector>

#include "internal/translate/detail/prompts.h"
#include "internal/translate/prompts.h"

namespace quorlex::translate {
namespace {

// The escapes are the UTF-8 bytes of a long dash. The space after them matters, since a hex digit
// there would be read as part of the last escape.
constexpr std::string_view kTranslationPromptEnglish =
    "You are the simultaneous interpreter for a live stream or course. Translate the speaker's segment completely "
    "into English. Output only the plain translation text \xE2\x80\x94 no explanations, no quotation marks, no XML "
    "or HTML tags. Keep numbers, figures, symbols, proper nouns and technical terms accurate, and use natural domain "
    "vocabulary in English. If the segment is unfinished, translate it naturally as a fragment; do not complete or "
    "invent content. The message may start with the speaker's preceding lines inside <context>; use them only to "
    "understand the line inside <line> and keep terms consistent, and translate only that line.";

TEST(TranslationSystemPrompt, ExactTextAndBackground) {
  EXPECT_EQ(TranslationSystemPrompt("English", ""), kTranslationPromptEnglish);
  // A background of white space alone counts as none, so no background line is added.
  EXPECT_EQ(TranslationSystemPrompt("English", " \n\t "), kTranslationPromptEnglish);
  // The outer white space goes, but the braces must come through as plain text and not act as
  // placeholders.
  EXPECT_EQ(TranslationSystemPrompt("English", "  Physics lecture {on} optics \n"),
            std::string(kTranslationPromptEnglish) +
                "\nSession background (use only to disambiguate domain terms, names and context; never translate or "
                "echo this background): Physics lecture {on} optics");
}

TEST(TranslationSystemPrompt, EmptyLanguageIsSimplifiedChinese) {
  std::string p = TranslationSystemPrompt("", "");
  // The language appears in two places, and the default has to reach both.
  EXPECT_NE(p.find("completely into 简体中文."), std::string::npos);
  EXPECT_NE(p.find("vocabulary in 简体中文."), std::string::npos);
}

TEST(ChatSystemPrompt, LayoutWithAndWithoutBackground) {
  const std::string head =
      "You are a knowledgeable teaching assistant helping the user follow a live stream or course; below is the "
      "finalized transcript. Answer in 日本語, explaining terms, context and the speaker's likely intent rather than "
      "repeating captions. Use only this transcript, the session background (if provided), and the user's messages "
      "as facts. If a specific figure, detail or instruction is not in the transcript, say so plainly; never invent "
      "one. If the user quotes a line, explain that line. Be concise and specific: conclusion first, then the "
      "reason.\n\n";
  // A blank background leaves out its whole section, headings included.
  EXPECT_EQ(ChatSystemPrompt("日本語", "line 1\nline 2", "  "),
            head + "=== Transcript ===\nline 1\nline 2\n=== End of transcript ===");
  // The background is trimmed but the transcript is not: " raw " keeps its spaces.
  EXPECT_EQ(ChatSystemPrompt("日本語", " raw ", " Topic "),
            head + "=== Session background ===\nTopic\n=== End of session background ===\n\n"
                   "=== Transcript ===\n raw \n=== End of transcript ===");
  EXPECT_NE(ChatSystemPrompt("", "", "").find("Answer in 简体中文,"), std::string::npos);
}

TEST(TranslationMessage, TurnsGoIntoContext) {
  // Without turns the text is sent bare, with no context or line tags.
  EXPECT_EQ(detail::translationMessage("C", {}), "C");
  // Both halves of a turn are trimmed, and the arrow is dropped when the translation is empty, so
  // "D" with blanks gives just "D". An empty source with a translation is still written, starting
  // with " => ".
  std::vector<Turn> turns = {{" A ", " a "}, {"B", ""}, {"", "ignored? no: kept"}, {"D", "  "}};
  EXPECT_EQ(detail::translationMessage("C", turns),
            "<context>\nA => a\nB\n => ignored? no: kept\nD\n</context>\n<line>C</line>");
}

}  // namespace
}  // namespace quorlex::translate
