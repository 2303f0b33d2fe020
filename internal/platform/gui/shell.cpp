/*
 * Works out the program's version, folders and languages. Whatever depends on environment
 * variables takes them through an EnvLookup, so a caller can supply its own values in place of
 * ProcessEnv.
 */
#include "internal/platform/gui/shell.h"

#include <algorithm>

#include "internal/base/files.h"
#include "internal/base/text.h"

#ifndef QUORLEX_APP_VERSION
// Used when the build does not define the version.
#define QUORLEX_APP_VERSION "0.0.0"
#endif

namespace quorlex::platform::gui {
namespace {

// Cuts off the encoding or modifier and turns underscores into hyphens: "de_DE@euro" gives
// "de-DE". With neither present, npos keeps the whole string.
std::string LanguageTag(std::string_view locale) {
  size_t cut = locale.find_first_of(".@");
  std::string tag(locale.substr(0, cut));
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::string AppVersion() { return QUORLEX_APP_VERSION; }

EnvLookup ProcessEnv() {
  return [](const char* name) { return base::LookupEnv(name); };
}

base::Result<std::string> UserDataDirFrom(const EnvLookup& env) {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return base::JoinPath(*xdg, "Quorlex");
  }
  auto home = env("HOME");
  // A relative HOME is refused rather than resolved against the working folder.
  if (!home || home->empty() || (*home)[0] != '/') {
    return base::Fail("no per-user data folder: neither XDG_CONFIG_HOME nor HOME names an absolute folder");
  }
  return base::JoinPath(base::JoinPath(*home, ".config"), "Quorlex");
}

base::Result<std::string> ProgramResourcesDir() {
  auto exe = base::Executable();
  if (!exe) return base::Fail(base::Wrap("no resources folder", exe.error()));
  return base::Dir(*exe);
}

std::vector<std::string> PreferredLanguagesFrom(const EnvLookup& env) {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    std::string tag = LanguageTag(base::TrimSpace(locale));
    if (tag.empty() || tag == "C" || tag == "POSIX") return;
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  };
  if (auto list = env("LANGUAGE")) {
    for (const std::string& part : base::Split(*list, ":")) add(part);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // Only the first non-blank variable counts, even if add drops its value: LC_ALL=C hides
    // LANG=fr_FR.
    if (auto v = env(name); v && !base::IsBlank(*v)) {
      add(*v);
      break;
    }
  }
  return out;
}

}  // namespace quorlex::platform::gui
