// Text preparation for the dubbing voice.
#pragma once

#include <string>
#include <string_view>

namespace quorlex::tts {

// Drops markdown marks and dashes (* _ ` ~ # > em dash, en dash), folds white
// space runs to one space and trims; empty when no letter or digit is left.
std::string CleanText(std::string_view text);

// Estimated speaking time at rate 1 in milliseconds: 300 per Han, Hiragana,
// Katakana or Hangul character, 65 per other character that is not white space.
int Weight(std::string_view text);

// Spells runs of two to four ASCII capitals that stand as a word: "NASA" -> "N A S A".
std::string SpellAcronyms(std::string_view text);

}  // namespace quorlex::tts
