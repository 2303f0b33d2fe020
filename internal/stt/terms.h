// Technical terms picked out of a context text: for the Soniox context and
// for the prompt of the local whisper engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlex::stt {

// Runs of ASCII letters, digits and "+-._", stripped of "-_./+" at both
// ends, at least 2 bytes long and not a stop word; in order, duplicates kept.
std::vector<std::string> extractASCIITerms(std::string_view text);

// Whether any character is at or above U+0080.
bool hasNonASCII(std::string_view text);

}  // namespace quorlex::stt
