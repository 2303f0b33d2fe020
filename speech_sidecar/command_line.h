// The sidecar's command line: "--model <dir>" (required) and "--threads <n>".
#pragma once

#include <string>

namespace quorlex::speak {

// The argument after the first one equal to flag, searched from the first
// argument after the program name up to the second-to-last; empty when none.
std::string argValue(int argc, const char* const* argv, const std::string& flag);

// "--threads": absent or empty gives 4; otherwise the leading decimal integer
// after optional white space and sign, 0 when the text does not begin with one.
int threadCount(const std::string& value);

}  // namespace quorlex::speak
