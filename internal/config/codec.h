// config.json text: encoding in record order with two-space indentation, and
// decoding over an existing record (keys present replace fields, absent keys
// keep them, unknown keys are ignored, key names match without regard to case).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/config/config.h"

namespace quorlex::config {

// The whole record as indented JSON followed by "\n".
std::string encodeConfig(const Config& c);
// Decodes data into c. On failure c may be partly changed; the error is the
// decoder's message.
base::Result<void> decodeConfig(std::string_view data, Config& c);

}  // namespace quorlex::config
