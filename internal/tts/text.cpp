/*
 * Turns raw text into what the voice should speak and estimates how long that takes. Each function
 * walks its input once from left to right and keeps nothing between calls. Cleaning and weighing
 * step by code point, acronym spelling by byte.
 */
#include "internal/tts/text.h"

#include "internal/base/text.h"

namespace quorlex::tts {
namespace {

bool isDropped(char32_t c) {
  switch (c) {
    case U'*': case U'_': case U'`': case U'~': case U'#': case U'>': case U'\u2014': case U'\u2013':
      return true;
    default:
      return false;
  }
}

bool isFoldedSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r'; }

bool isAsciiWord(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  bool hasWordChar = false;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t c = base::DecodeRune(text, i, &len);
    std::string_view bytes = text.substr(i, len);
    i += len;
    if (isDropped(c)) continue;
    if (isFoldedSpace(c)) {
      // Only remembers the space; it is written before the next kept character, so none leads or
      // trails. Dropped marks leave it pending: "a * b" becomes "a b" with a single space.
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += bytes;
    if (base::IsLetter(c) || base::IsDigit(c)) hasWordChar = true;
  }
  return hasWordChar ? out : std::string();
}

int Weight(std::string_view text) {
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t c = base::DecodeRune(text, i, &len);
    i += len;
    if (base::IsHan(c) || base::IsHiragana(c) || base::IsKatakana(c) || base::IsHangul(c)) {
      // "你好 ok" weighs 300 + 300 + 65 + 65 = 730; the space adds nothing.
      w += 300;
    } else if (!base::IsSpace(c)) {
      w += 65;
    }
  }
  return w;
}

std::string SpellAcronyms(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The bytes of a multi-byte UTF-8 character lie outside the ASCII ranges, so they pass through
    // here unchanged.
    if (!isAsciiWord(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    bool capitals = true;
    while (end < text.size() && isAsciiWord(text[end])) {
      if (text[end] < 'A' || text[end] > 'Z') capitals = false;
      ++end;
    }
    std::string_view word = text.substr(i, end - i);
    // A digit, underscore or small letter clears capitals for the whole word, so "GPT4" stays as
    // it is.
    if (capitals && word.size() >= 2 && word.size() <= 4) {
      for (size_t k = 0; k < word.size(); ++k) {
        if (k) out += ' ';
        out += word[k];
      }
    } else {
      out += word;
    }
    i = end;
  }
  return out;
}

}  // namespace quorlex::tts
