// What the application shell knows about its environment: the version, the
// per-user data folder, the resources folder and the preferred languages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace quorlex::platform::gui {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The application version (a build setting).
std::string AppVersion();

// "Quorlex" in $XDG_CONFIG_HOME (when absolute), else in $HOME/.config.
base::Result<std::string> UserDataDirFrom(const EnvLookup& env);
// The folder of the program file.
base::Result<std::string> ProgramResourcesDir();

// LANGUAGE (a colon-separated list) first, then the first of LC_ALL,
// LC_MESSAGES and LANG that is set; "zh_CN.UTF-8" becomes "zh-CN", the C and
// POSIX locales and duplicates are left out.
std::vector<std::string> PreferredLanguagesFrom(const EnvLookup& env);

EnvLookup ProcessEnv();

}  // namespace quorlex::platform::gui
