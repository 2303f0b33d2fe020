/*
 * Walks UTF-8 text one code point at a time and builds counting, trimming, splitting, case mapping
 * and UTF-16 conversion on that walk. DecodeRune is the core: forward loops start at byte 0 and
 * advance by the length it reports, which is at least 1 even for a bad byte, so they end on any
 * input. DecodeLastRune does the same for loops that step down from the end. AppendRune is the
 * writing half and puts out well-formed UTF-8 whatever value it is given. Character classes and
 * case mappings come from ICU, and no state is kept between calls.
 */
#include "internal/base/text.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace quorlex::base {

// Requires pos < s.size(), because the byte at pos is read before any length check. *len starts at
// 1 and is raised only on success, so after a bad sequence the caller resumes at the very next
// byte.
char32_t DecodeRune(std::string_view s, size_t pos, size_t* len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t n = s.size() - pos;
  unsigned char c0 = b(pos);
  *len = 1;
  if (c0 < 0x80) return c0;
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII.
  // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF && n >= 2 && cont(pos + 1)) {
    *len = 2;
    return (char32_t(c0 & 0x1F) << 6) | (b(pos + 1) & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF && n >= 3 && cont(pos + 1) && cont(pos + 2)) {
    char32_t c = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    // Refuses overlong forms and UTF-16 surrogates while *len is still 1. The bytes E0 80 80
    // therefore decode as three separate U+FFFD.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return kReplacementChar;
    *len = 3;
    return c;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4 && n >= 4 && cont(pos + 1) && cont(pos + 2) && cont(pos + 3)) {
    char32_t c = (char32_t(c0 & 0x07) << 18) | (char32_t(b(pos + 1) & 0x3F) << 12) |
                 (char32_t(b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
    // F0 can still start an overlong form, and F4 can exceed the Unicode range: F4 90 80 80 would
    // be 0x110000.
    if (c < 0x10000 || c > 0x10FFFF) return kReplacementChar;
    *len = 4;
    return c;
  }
  return kReplacementChar;
}

// Requires end > 0. Steps back over continuation bytes to a possible lead byte, then decodes
// forwards from there. For "aé" with end 3 it passes A9 at index 2, stops at C3 at index 1, and 1
// + 2 == 3 confirms the match.
char32_t DecodeLastRune(std::string_view s, size_t end, size_t* len) {
  size_t start = end;
  // Four bytes is the longest encoding, so a long run of stray continuation bytes costs no more
  // than four steps.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t l;
  char32_t c = DecodeRune(s, start, &l);
  // A character that stops short of end, or runs past it, doesn't count; the last byte is then
  // reported alone as U+FFFD.
  if (start + l == end) {
    *len = l;
    return c;
  }
  *len = 1;
  return kReplacementChar;
}

void AppendRune(std::string& out, char32_t c) {
  // Surrogates and values past 0x10FFFF have no UTF-8 form, so they are written as U+FFFD, which
  // takes three bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string ToRunes(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound, since a code point uses at least one byte.
  out.reserve(s.size());
  for (size_t i = 0, n; i < s.size(); i += n) out.push_back(DecodeRune(s, i, &n));
  return out;
}

std::string FromRunes(std::u32string_view r) {
  std::string out;
  out.reserve(r.size());
  for (char32_t c : r) AppendRune(out, c);
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0, n; i < s.size(); i += n, ++count) DecodeRune(s, i, &n);
  return count;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0, n; i < s.size(); i += n) {
    // A U+FFFD really present in the text has length 3, so length 1 is what marks a decoding
    // failure.
    if (DecodeRune(s, i, &n) == kReplacementChar && n == 1) return false;
  }
  return true;
}

std::string_view CutBytesAtBoundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte to be dropped, and it exists because s is longer than max_bytes.
  // While it is a continuation byte the cut would split a character. "aé" cut to 2 bytes moves
  // back to 1 and yields "a". The result still points into the caller's storage.
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool IsLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool IsDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool IsNumber(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool IsPunct(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }
bool IsUpper(char32_t c) { return u_isupper(static_cast<UChar32>(c)); }
bool IsLower(char32_t c) { return u_islower(static_cast<UChar32>(c)); }

// Compares the single Script property of c. Characters shared between scripts are Common and match
// none of these tests, for example the long-vowel mark U+30FC. A lookup error counts as no match.
static bool ScriptIs(char32_t c, UScriptCode want) {
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &err) == want && U_SUCCESS(err);
}
bool IsHan(char32_t c) { return ScriptIs(c, USCRIPT_HAN); }
bool IsHiragana(char32_t c) { return ScriptIs(c, USCRIPT_HIRAGANA); }
bool IsKatakana(char32_t c) { return ScriptIs(c, USCRIPT_KATAKANA); }
bool IsHangul(char32_t c) { return ScriptIs(c, USCRIPT_HANGUL); }
// Simple one-to-one mapping: a character whose capital form needs several code points, such as ß,
// stays as it is.
char32_t ToLowerRune(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t ToUpperRune(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }

std::string TrimLeftSpace(std::string_view s) {
  size_t i = 0, n;
  while (i < s.size() && IsSpace(DecodeRune(s, i, &n))) i += n;
  return std::string(s.substr(i));
}

std::string TrimRightSpace(std::string_view s) {
  size_t end = s.size(), n;
  while (end > 0 && IsSpace(DecodeLastRune(s, end, &n))) end -= n;
  return std::string(s.substr(0, end));
}

std::string TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

bool IsBlank(std::string_view s) {
  for (size_t i = 0, n; i < s.size(); i += n)
    if (!IsSpace(DecodeRune(s, i, &n))) return false;
  return true;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  // npos means "not inside a field"; any other value is the byte where the current field began.
  size_t start = std::string_view::npos;
  for (size_t i = 0, n; i < s.size(); i += n) {
    bool space = IsSpace(DecodeRune(s, i, &n));
    if (space && start != std::string_view::npos) {
      out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
  }
  // Text that ends without white space leaves its last field open, so it is closed here.
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string FirstRunes(std::string_view s, size_t count) {
  size_t i = 0, n;
  for (size_t k = 0; k < count && i < s.size(); ++k) {
    DecodeRune(s, i, &n);
    i += n;
  }
  return std::string(s.substr(0, i));
}

std::string LastRunes(std::string_view s, size_t count) {
  size_t start = s.size(), n;
  // Stops at the start of the text, so a count larger than the text returns all of it.
  for (size_t k = 0; k < count && start > 0; ++k) {
    DecodeLastRune(s, start, &n);
    start -= n;
  }
  return std::string(s.substr(start));
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Output may outgrow the reserved size: a mapping can change the byte length, and an invalid
  // byte becomes a three-byte U+FFFD.
  for (size_t i = 0, n; i < s.size(); i += n) AppendRune(out, ToLowerRune(DecodeRune(s, i, &n)));
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, n; i < s.size(); i += n) AppendRune(out, ToUpperRune(DecodeRune(s, i, &n)));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Separate positions are needed because equal letters can differ in byte length: the Kelvin sign
  // takes three bytes and folds to the one-byte "k".
  size_t i = 0, j = 0, n, m;
  while (i < a.size() && j < b.size()) {
    char32_t x = DecodeRune(a, i, &n), y = DecodeRune(b, j, &m);
    if (x != y && u_foldCase(static_cast<UChar32>(x), U_FOLD_CASE_DEFAULT) !=
                      u_foldCase(static_cast<UChar32>(y), U_FOLD_CASE_DEFAULT))
      return false;
    i += n;
    j += m;
  }
  return i == a.size() && j == b.size();
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator splits into single characters, so empty text gives an empty list. With a
  // real separator, empty text gives one empty string and "a,,b" gives "a", "", "b".
  if (sep.empty()) {
    for (size_t i = 0, n; i < s.size(); i += n) {
      DecodeRune(s, i, &n);
      out.emplace_back(s.substr(i, n));
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match without moving start, and the loop would never end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start)).append(to);
    // The search goes on in the input after the match, so inserted text is not searched again:
    // "aaa" with "aa" replaced by "b" gives "ba".
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0, n; i < s.size(); i += n) {
    char32_t c = DecodeRune(s, i, &n);
    if (c >= 0x10000) {
      // Splits the 20 bits left after the subtraction into two halves. U+1F600 becomes 0xF600,
      // then D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts only with a low one right after it; the pair uses two units, hence
    // the extra ++i. An unpaired half becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementChar;
    }
    AppendRune(out, c);
  }
  return out;
}

}  // namespace quorlex::base
