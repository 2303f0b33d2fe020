// Reading what a chat-completions service answers: whole replies, server-sent
// event streams and error bodies. Package-private.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/lines.h"
#include "internal/translate/types.h"

namespace quorlex::translate::detail {

inline constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxStreamLine = 1024 * 1024;
inline constexpr size_t kErrorSnippetBytes = 300;

// A content value as text: a string as it is, the "text" members of an array
// of parts joined, anything else empty.
std::string messageContent(const nlohmann::json& content);
// The message of an error body, else the trimmed body cut to 300 bytes
// (on a character boundary) followed by "…".
std::string errorSnippet(std::string_view body);
// The text of a whole 2xx reply, think blocks removed.
base::Result<std::string> parseReply(std::string_view body);
// The "id" of every element of "data" in a model list, as given.
base::Result<std::vector<std::string>> parseModelList(std::string_view body);
// Reads an SSE body line by line; onText (may be empty) gets the whole
// visible text each time it changes. Returns the final visible text.
base::Result<std::string> readStream(const base::ReadFunc& body, const StreamFunc& onText);

}  // namespace quorlex::translate::detail
