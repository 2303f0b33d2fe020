// The byte layout of transcript files (package-internal).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/config/config.h"
#include "internal/session/session.h"

namespace quorlex::session {

// "2025-03-01-0930", the file name stem of a session started then.
std::string fileStem(base::WallTime start);
std::string header(const Labels& labels, base::WallTime start, const config::Source& source,
                   std::string_view language, std::string_view background);
std::string section(const Labels& labels, const Record& r);

}  // namespace quorlex::session
