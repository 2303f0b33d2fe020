// Packages never log on their own: they are handed a callback that takes one
// line without its trailing newline. An empty callback drops the line.
#pragma once

#include <functional>
#include <string_view>

namespace quorlex::base {

using LogFunc = std::function<void(std::string_view line)>;

inline void Log(const LogFunc& log, std::string_view line) {
  if (log) log(line);
}

}  // namespace quorlex::base
