/*
 * Scans the argument vector for a flag's value and turns the thread-count text into an int.
 */
#include "speech_sidecar/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quorlex::speak {

std::string argValue(int argc, const char* const* argv, const std::string& flag) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (flag == argv[i]) return argv[i + 1];
  }
  return {};
}

int threadCount(const std::string& value) {
  if (value.empty()) return 4;
  errno = 0;
  long n = std::strtol(value.c_str(), nullptr, 10);
  // strtol yields a long, so 3000000000 is capped at INT_MAX before narrowing.
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace quorlex::speak
