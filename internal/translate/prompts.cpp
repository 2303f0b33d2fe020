/*
 * Builds the texts sent to the language model: two system prompts and the user message for one
 * sentence. The translation prompt and translationMessage belong together, because the prompt
 * explains the <context> and <line> tags that the message uses; renaming a tag in one place means
 * renaming it in the other. Session background is optional in both prompts and leaves no empty
 * heading behind when blank.
 */
#include "internal/translate/prompts.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/translate/detail/prompts.h"

namespace quorlex::translate {
namespace {

constexpr std::string_view kDefaultLanguage = "简体中文";

// Returns a view, not a copy, so the result is valid only as long as the caller's string.
std::string_view orDefaultLanguage(std::string_view language) {
  return language.empty() ? kDefaultLanguage : language;
}

}  // namespace

std::string TranslationSystemPrompt(std::string_view targetLanguage, std::string_view background) {
  std::string suffix;
  if (std::string bg = base::TrimSpace(background); !bg.empty()) {
    // Starts with a newline because it is appended straight after the last instruction. It goes in
    // as a format argument, so braces in the background are not read as placeholders.
    suffix = "\nSession background (use only to disambiguate domain terms, names and context; never translate or "
             "echo this background): " + bg;
  }
  std::string_view lang = orDefaultLanguage(targetLanguage);
  return fmt::format(
      "You are the simultaneous interpreter for a live stream or course. "
      "Translate the speaker's segment completely into {}. "
      "Output only the plain translation text — no explanations, no quotation marks, no XML or HTML tags. "
      "Keep numbers, figures, symbols, proper nouns and technical terms accurate, and use natural domain vocabulary in {}. "
      "If the segment is unfinished, translate it naturally as a fragment; "
      "do not complete or invent content. "
      "The message may start with the speaker's preceding lines inside <context>; "
      "use them only to understand the line inside <line> and keep terms consistent, and translate only that line.{}",
      lang, lang, suffix);
}

std::string ChatSystemPrompt(std::string_view answerLanguage, std::string_view transcript,
                             std::string_view background) {
  std::string block;
  if (std::string bg = base::TrimSpace(background); !bg.empty()) {
    // Ends with a blank line so that the transcript heading, which follows directly, stands apart
    // from the background.
    block = fmt::format("=== Session background ===\n{}\n=== End of session background ===\n\n", bg);
  }
  return fmt::format(
      "You are a knowledgeable teaching assistant helping the user follow a live stream or course; "
      "below is the finalized transcript. "
      "Answer in {}, explaining terms, context and the speaker's likely intent rather than repeating captions. "
      "Use only this transcript, the session background (if provided), and the user's messages as facts. "
      "If a specific figure, detail or instruction is not in the transcript, say so plainly; "
      "never invent one. If the user quotes a line, explain that line. "
      "Be concise and specific: conclusion first, then the reason.\n\n{}=== Transcript ===\n{}\n=== End of transcript ===",
      orDefaultLanguage(answerLanguage), block, transcript);
}

namespace detail {

std::string translationMessage(std::string_view text, std::span<const Turn> turns) {
  // Without earlier turns the sentence goes out bare, which is why the prompt says the message
  // "may" start with context.
  if (turns.empty()) return std::string(text);
  std::string out = "<context>\n";
  for (const Turn& t : turns) {
    out += base::TrimSpace(t.Original);
    // A turn still waiting for its translation gives only its original: "Hello" alone, against
    // "Hello => 你好" once it is known.
    if (!base::IsBlank(t.Translation)) {
      out += " => ";
      out += base::TrimSpace(t.Translation);
    }
    out += '\n';
  }
  out += "</context>\n<line>";
  out += text;
  out += "</line>";
  return out;
}

}  // namespace detail
}  // namespace quorlex::translate
