/*
 * Checks the UTF-8 helpers: conversion between bytes, code points and UTF-16, then cutting,
 * character classes, trimming, case mapping and splitting. The samples mix ASCII with characters
 * of two, three and four bytes, so that a helper counting bytes where it should count characters
 * gives a wrong answer.
 */
#include "internal/base/text.h"

#include <gtest/gtest.h>

namespace quorlex::base {
namespace {

TEST(Text, DecodeAndEncodeRoundTrip) {
  // Characters of one, two, three and four bytes: 13 bytes, but 7 code points.
  std::string s = "a é 漢 𠀀";
  std::u32string r = ToRunes(s);
  EXPECT_EQ(r, (std::u32string{U'a', U' ', U'é', U' ', U'漢', U' ', U'\U00020000'}));
  EXPECT_EQ(FromRunes(r), s);
  EXPECT_EQ(RuneCount(s), 7u);
  EXPECT_EQ(FromUTF16(ToUTF16(s)), s);
  // U+20000 lies above U+FFFF and therefore takes a surrogate pair.
  EXPECT_EQ(ToUTF16("𠀀").size(), 2u);
}

TEST(Text, InvalidBytesDecodeOneAtATime) {
  std::string bad = "a\xff\xe6\xbc";  // stray byte, truncated sequence
  // Each bad byte gets its own replacement character, so four bytes give four code points and the
  // truncated pair is not merged into one.
  EXPECT_EQ(ToRunes(bad), (std::u32string{U'a', kReplacementChar, kReplacementChar, kReplacementChar}));
  EXPECT_FALSE(ValidUTF8(bad));
  EXPECT_TRUE(ValidUTF8("漢字"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // surrogate
}

TEST(Text, CutBytesNeverSplitsACharacter) {
  // Each character has 3 bytes. A limit of 4 falls inside the second, so the cut moves back to 3,
  // while 6 fits exactly.
  EXPECT_EQ(CutBytesAtBoundary("漢字", 4), "漢");
  EXPECT_EQ(CutBytesAtBoundary("漢字", 6), "漢字");
  EXPECT_EQ(CutBytesAtBoundary("ab漢", 3), "ab");
}

TEST(Text, CharacterClasses) {
  struct Case {
    char32_t c;
    bool space, letter, digit, punct, han, hira, kata, hangul;
  };
  // A letter may also carry a script flag. The half-width kana counts as Katakana, and the
  // iteration mark counts as Han.
  const Case cases[] = {
      {U' ', true, false, false, false, false, false, false, false},
      {U'\u3000', true, false, false, false, false, false, false, false},
      {U'\u00a0', true, false, false, false, false, false, false, false},
      {U'a', false, true, false, false, false, false, false, false},
      {U'7', false, false, true, false, false, false, false, false},
      {U'。', false, false, false, true, false, false, false, false},
      {U'！', false, false, false, true, false, false, false, false},
      {U'漢', false, true, false, false, true, false, false, false},
      {U'々', false, true, false, false, true, false, false, false},
      {U'ひ', false, true, false, false, false, true, false, false},
      {U'カ', false, true, false, false, false, false, true, false},
      {U'ｶ', false, true, false, false, false, false, true, false},
      {U'한', false, true, false, false, false, false, false, true},
      {U'ー', false, true, false, false, false, false, false, false},  // Common script
  };
  for (const auto& c : cases) {
    // The cast makes the trace show the code point as a number.
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(IsSpace(c.c), c.space);
    EXPECT_EQ(IsLetter(c.c), c.letter);
    EXPECT_EQ(IsDigit(c.c), c.digit);
    EXPECT_EQ(IsPunct(c.c), c.punct);
    EXPECT_EQ(IsHan(c.c), c.han);
    EXPECT_EQ(IsHiragana(c.c), c.hira);
    EXPECT_EQ(IsKatakana(c.c), c.kata);
    EXPECT_EQ(IsHangul(c.c), c.hangul);
  }
}

TEST(Text, TrimFieldsAndCuts) {
  EXPECT_EQ(TrimSpace("\u3000 hi there \n\t"), "hi there");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_TRUE(IsBlank(" \u3000\n"));
  EXPECT_FALSE(IsBlank(" x "));
  // A run of white space is one separator and the ends add no empty field, whereas Split below
  // keeps the empty piece between two commas.
  EXPECT_EQ(Fields("  a \t b\u3000c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(Fields("   ").empty());
  EXPECT_EQ(FirstRunes("漢字かな", 2), "漢字");
  EXPECT_EQ(FirstRunes("ab", 5), "ab");
  EXPECT_EQ(LastRunes("漢字かな", 2), "かな");
  // Counted from the end in characters: the two kept here take 5 bytes.
  EXPECT_EQ(LastRunes("aé漢", 2), "é漢");
  EXPECT_EQ(LastRunes("ab", 5), "ab");
  EXPECT_EQ(LastRunes("ab", 0), "");
}

TEST(Text, CaseAndFolding) {
  EXPECT_EQ(ToLower("ÄBC"), "äbc");
  EXPECT_EQ(ToUpper("straße"), "STRAßE");  // simple mapping only
  EXPECT_TRUE(EqualFold("RecordsDir", "recordsdir"));
  EXPECT_TRUE(EqualFold("Ä", "ä"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(EqualFold("abc", "abcd"));
}

TEST(Text, SplitJoinReplace) {
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  // Empty input gives one empty piece, not an empty list.
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Join({"a", "b"}, " → "), "a → b");
  EXPECT_EQ(ReplaceAll("a\r\nb\r\n", "\r\n", "\n"), "a\nb\n");
}

}  // namespace
}  // namespace quorlex::base
