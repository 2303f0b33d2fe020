#pragma once

#include <string>
#include <string_view>

namespace quorlex::stt {

// What a recogniser returned, without leading tags such as "[BLANK_AUDIO]" or
// "(music)"; empty when nothing but punctuation or symbols is left.
std::string CleanText(std::string_view text);

}  // namespace quorlex::stt
