#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/process/lookup.h"

namespace quorlex::translate::detail {

// ResolveLocalServer with the program folder and search path of `where`
// (tests point them at folders of their own).
base::Result<std::string> resolveLocalServer(std::string_view configured, platform::process::ProgramSearch where);
std::string bundledServer(platform::process::ProgramSearch where);

}  // namespace quorlex::translate::detail
