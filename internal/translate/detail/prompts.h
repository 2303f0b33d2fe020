#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/translate/types.h"

namespace quorlex::translate::detail {

// The user message of a translation: the text alone, or the earlier turns in
// <context> followed by the text in <line>.
std::string translationMessage(std::string_view text, std::span<const Turn> turns);

}  // namespace quorlex::translate::detail
