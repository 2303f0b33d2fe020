// UTF-8 text helpers. Strings are UTF-8 bytes; "characters" are code points.
// Invalid bytes decode as U+FFFD, one byte at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorlex::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at s[pos]; sets *len to its byte length (>= 1).
char32_t DecodeRune(std::string_view s, size_t pos, size_t* len);
// Decodes the code point that ends at s[end-1]; sets *len.
char32_t DecodeLastRune(std::string_view s, size_t end, size_t* len);
void AppendRune(std::string& out, char32_t c);
std::u32string ToRunes(std::string_view s);
std::string FromRunes(std::u32string_view r);
size_t RuneCount(std::string_view s);
bool ValidUTF8(std::string_view s);
// The longest prefix of s no longer than max_bytes that ends on a character boundary.
std::string_view CutBytesAtBoundary(std::string_view s, size_t max_bytes);

// Character classes (Unicode, as the usual library predicates define them).
bool IsSpace(char32_t c);     // White_Space
bool IsLetter(char32_t c);    // L*
bool IsDigit(char32_t c);     // Nd
bool IsNumber(char32_t c);    // N*
bool IsPunct(char32_t c);     // P*
bool IsUpper(char32_t c);
bool IsLower(char32_t c);
bool IsHan(char32_t c);
bool IsHiragana(char32_t c);
bool IsKatakana(char32_t c);
bool IsHangul(char32_t c);
char32_t ToLowerRune(char32_t c);
char32_t ToUpperRune(char32_t c);

std::string TrimSpace(std::string_view s);
std::string TrimLeftSpace(std::string_view s);
std::string TrimRightSpace(std::string_view s);
bool IsBlank(std::string_view s);
// Splits around runs of white space; no empty fields.
std::vector<std::string> Fields(std::string_view s);
// The first n characters.
std::string FirstRunes(std::string_view s, size_t n);
// The last n characters.
std::string LastRunes(std::string_view s, size_t n);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Case-insensitive equality under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
inline bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::u16string ToUTF16(std::string_view s);
std::string FromUTF16(std::u16string_view s);

}  // namespace quorlex::base
