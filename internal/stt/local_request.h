// The upload of one utterance to a local server (package-internal).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/http/http.h"

namespace quorlex::stt {

// Replies are read up to this many bytes; the rest is not read.
inline constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

// POSTs the form and returns the reply's "text". `name` ("whisper",
// "cohere") begins the error texts.
base::Result<std::string> transcribe(const base::Context& ctx, const std::string& url,
                                     platform::http::MultipartForm form, base::Duration limit, std::string_view name);

}  // namespace quorlex::stt
