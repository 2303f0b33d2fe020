/*
 * Reports a broken built-in data file on stderr and ends the process.
 */
#include "internal/appui/embedded.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/base/clock.h"

namespace quorlex::appui {

void failBuiltin(std::string_view what, const base::Error& err) {
  std::string line = fmt::format("{} built-in {} is broken: {}\n",
                                 base::FormatLocal(base::WallNow(), "%Y/%m/%d %H:%M:%S"), what,
                                 err.message());
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // Skips static destructors and exit handlers, so other buffered streams may stay unflushed.
  std::_Exit(1);
}

}  // namespace quorlex::appui
