/*
 * Collects recognised text in buf and cuts finished pieces from its front. Push joins the new text
 * on, takes out sentences while sentenceEnd finds one, and only then shortens what is left through
 * clauseEnd if it exceeds MaxWords. clauseEnd hands over to clauseEndCJK when spaces alone do not
 * yield enough words. Lengths are measured by wordCount, while cut positions are byte offsets that
 * fall between whole characters.
 */
#include "internal/stt/sentencer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "internal/base/text.h"

namespace quorlex::stt {

namespace {

constexpr std::array<std::string_view, 12> conjunctions = {
    "and", "but", "so", "because", "which", "then", "or", "when", "where", "while", "if", "until",
};

// Stored without their final dot.
constexpr std::array<std::string_view, 16> abbreviations = {
    "mr", "mrs", "ms", "dr", "vs", "etc", "st", "jr", "sr", "approx", "e.g", "i.e", "u.s", "u.k", "a.m", "p.m",
};

bool contains(const auto& set, std::string_view word) { return std::find(set.begin(), set.end(), word) != set.end(); }

bool isTerminator(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F; }

bool isCloser(char c) { return c == '"' || c == '\'' || c == ')' || c == ']'; }

// The two ranges add CJK punctuation and the full-width forms, so JoinText puts no space beside
// them either.
bool isCJK(char32_t c) {
  return base::IsHan(c) || base::IsHiragana(c) || base::IsKatakana(c) || base::IsHangul(c) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t runeAt(std::string_view s, size_t pos, size_t* len) { return base::DecodeRune(s, pos, len); }

// A field with a letter or digit outside CJK counts as one word, and two CJK characters count as
// one, rounded up: three give (3 + 1) / 2 = 2. Punctuation standing alone counts nothing.
int wordCount(std::string_view text) {
  int words = 0;
  int cjk = 0;
  for (const std::string& field : base::Fields(text)) {
    bool word = false;
    for (size_t i = 0, len; i < field.size(); i += len) {
      const char32_t c = runeAt(field, i, &len);
      if (isCJK(c)) {
        if (!isTerminator(c) && !base::IsPunct(c)) cjk++;
      } else if (base::IsLetter(c) || base::IsDigit(c)) {
        word = true;
      }
    }
    if (word) words++;
  }
  return words + (cjk + 1) / 2;
}

// The part after the last white-space character.
std::string_view lastWord(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0, len; i < text.size(); i += len) {
    if (base::IsSpace(runeAt(text, i, &len))) start = i + len;
  }
  return text.substr(start);
}

// Expects the word without its final dot. Opening quotes and brackets are taken off first, so
// "(e.g" still matches.
bool isAbbreviation(std::string_view word) {
  for (;;) {
    if (!word.empty() && (word.front() == '"' || word.front() == '\'' || word.front() == '(')) {
      word.remove_prefix(1);
    } else if (word.starts_with("\u201C") || word.starts_with("\u2018")) {
      // Both curly quotes take three bytes in UTF-8.
      word.remove_prefix(3);
    } else {
      break;
    }
  }
  const std::string lower = base::ToLower(word);
  if (contains(abbreviations, lower)) return true;
  // Catches short dotted forms that are not listed, such as "u.s.a" with 5 bytes; "example.com" is
  // too long.
  return lower.find('.') != std::string::npos && lower.size() <= 5;
}

// Byte offsets into the text; end is one past the last byte.
struct wordSpan {
  size_t begin, end;
};

std::vector<wordSpan> spaceSeparatedWords(std::string_view text) {
  std::vector<wordSpan> words;
  bool inWord = false;
  for (size_t i = 0, len; i < text.size(); i += len) {
    const bool space = base::IsSpace(runeAt(text, i, &len));
    if (!space && !inWord) words.push_back({i, i});
    if (!space) words.back().end = i + len;
    inWord = !space;
  }
  return words;
}

bool isConjunction(std::string_view word) {
  constexpr std::string_view trimmed = ",.;:!?\"'";
  const size_t first = word.find_first_not_of(trimmed);
  // Nothing but punctuation: substr would throw on this position.
  if (first == std::string_view::npos) return false;
  word = word.substr(first, word.find_last_not_of(trimmed) - first + 1);
  return contains(conjunctions, base::ToLower(word));
}

bool isClausePunct(char32_t c) {
  return c == ',' || c == ':' || c == ';' || c == 0x3001 || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B;
}

}  // namespace

Sentencer NewSentencer(int minWords, int maxWords) {
  Sentencer s;
  s.MinWords = minWords;
  s.MaxWords = maxWords;
  return s;
}

std::string JoinText(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  size_t len;
  std::string out(a);
  // One CJK character on either side of the seam is enough to leave out the space.
  if (!isCJK(base::DecodeLastRune(a, a.size(), &len)) && !isCJK(runeAt(b, 0, &len))) out += ' ';
  out += b;
  return out;
}

std::vector<std::string> Sentencer::Push(std::string_view text) {
  buf = JoinText(buf, base::TrimSpace(text));
  std::vector<std::string> out;
  for (int e; (e = sentenceEnd()) >= 0;) {
    out.push_back(base::TrimSpace(std::string_view(buf).substr(0, e)));
    buf = base::TrimSpace(std::string_view(buf).substr(e));
  }
  while (wordCount(buf) > MaxWords) {
    const int cut = clauseEnd();
    // Without a usable cut the text stays pending; going on would repeat the same search for ever.
    if (cut <= 0 || cut >= static_cast<int>(buf.size())) break;
    out.push_back(base::TrimSpace(std::string_view(buf).substr(0, cut)));
    buf = base::TrimSpace(std::string_view(buf).substr(cut));
  }
  return out;
}

std::vector<std::string> Sentencer::Flush() {
  if (buf.empty()) return {};
  std::vector<std::string> out{std::move(buf)};
  // A moved-from string has no defined content, so it is emptied explicitly.
  buf.clear();
  return out;
}

int Sentencer::sentenceEnd() const {
  const std::string_view s = buf;
  for (size_t i = 0, len; i < s.size(); i += len) {
    const char32_t c = runeAt(s, i, &len);
    if (!isTerminator(c)) continue;
    // Dots next to another dot form an ellipsis and end nothing.
    if (c == '.' && ((i > 0 && s[i - 1] == '.') || (i + 1 < s.size() && s[i + 1] == '.'))) continue;
    size_t e = i + len;
    while (e < s.size() && isCloser(s[e])) e++;
    // An ASCII mark needs white space or the end of the text after it, so the dot in "3.5" is
    // passed over; CJK marks need neither.
    if (c < 0x80 && e < s.size()) {
      size_t l;
      if (!base::IsSpace(runeAt(s, e, &l))) continue;
    }
    if (c == '.' && isAbbreviation(lastWord(s.substr(0, i)))) continue;
    // A sentence that is too short is not dropped but runs on into the next: with MinWords 3,
    // "Yes. We can go." comes out as one piece.
    if (wordCount(s.substr(0, e)) >= MinWords) return static_cast<int>(e);
  }
  return -1;
}

int Sentencer::clauseEnd() const {
  const std::vector<wordSpan> words = spaceSeparatedWords(buf);
  // Few spaces but a high wordCount means that CJK characters make up the length. Past this line
  // words[n] exists for each n up to MaxWords.
  if (static_cast<int>(words.size()) <= MaxWords) return clauseEndCJK();
  if (MaxWords < 1) return -1;
  const std::string_view s = buf;
  // Searches backwards for the longest piece that ends in a clause mark or stands before a
  // conjunction. With limits 2 and 5, "we went home early because it rained all day" is cut after
  // "early".
  for (int n = MaxWords; n >= std::max(MinWords, 1); n--) {
    const wordSpan w = words[n - 1];
    const char last = s[w.end - 1];
    if (last == ',' || last == ';' || last == ':') return static_cast<int>(w.end);
    const wordSpan next = words[n];
    if (isConjunction(s.substr(next.begin, next.end - next.begin))) return static_cast<int>(w.end);
  }
  // No boundary found: cut hard after MaxWords words.
  return static_cast<int>(words[MaxWords - 1].end);
}

// Works in characters, two to a word as in wordCount, but here punctuation counts too. With limits
// 3 and 10 it takes the last clause mark among characters 6 to 20, else cuts after the 20th.
int Sentencer::clauseEndCJK() const {
  const int lo = 2 * MinWords;
  const int hi = 2 * MaxWords;
  if (hi <= lo) return -1;
  const std::string_view s = buf;
  int k = 0;
  int remembered = -1;
  int stoppedAt = -1;
  for (size_t i = 0, len; i < s.size(); i += len) {
    const char32_t c = runeAt(s, i, &len);
    if (!base::IsSpace(c)) k++;
    const int after = static_cast<int>(i + len);
    if (lo <= k && k <= hi && isClausePunct(c)) remembered = after;
    if (k == hi && !base::IsSpace(c)) {
      stoppedAt = after;
      break;
    }
  }
  const int size = static_cast<int>(s.size());
  // A cut must leave text behind it; one at the very end would be no split.
  if (remembered > 0 && remembered < size) return remembered;
  if (stoppedAt > 0 && stoppedAt < size) return stoppedAt;
  return -1;
}

}  // namespace quorlex::stt
