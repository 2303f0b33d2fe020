// Reading transcript files back (package-internal).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/config/config.h"
#include "internal/session/session.h"

namespace quorlex::session {

struct parsedTranscript {
  std::vector<Record> records;
  std::optional<base::WallTime> startedAt;
  config::Source source;
  std::string language;
  std::string background;
};

// Reads a transcript of any version of the format, in either label language.
parsedTranscript parseTranscript(std::string_view text);

}  // namespace quorlex::session
