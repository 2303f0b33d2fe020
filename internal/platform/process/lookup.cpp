/*
 * Decides which program file to run and returns its path, or an empty string when the search
 * fails. ChooseProgram tries the configured path, then FindBundled, then LookPath if allowed, and
 * stops at the first that yields something. No result is cached, so FindBundled and LookPath look
 * at the disk afresh.
 */
#include "internal/platform/process/lookup.h"

#include <unistd.h>

#include "internal/base/files.h"
#include "internal/base/text.h"

namespace quorlex::platform::process {

bool FileExists(const std::string& path) {
  if (!base::IsAbsPath(path)) return false;
  auto info = base::Stat(path);
  return info && !info->is_dir;
}

const std::vector<std::string>& ServerPlaces() {
  // The Windows names stay beside the Linux ones so one bundle layout serves both.
  static const std::vector<std::string> places = {
      "",
      "linux-amd64",
      "linux",
      "windows-amd64",
      "windows",
      "../Resources",
      "resources/linux-amd64",
      "resources/linux",
      "resources/windows-amd64",
      "resources/windows",
      "resources",
  };
  return places;
}

std::string FindBundled(const ProgramSearch& search) {
  std::string dir = search.ProgramDir;
  if (dir.empty()) {
    auto exe = base::Executable();
    if (!exe) return "";
    dir = base::Dir(*exe);
  }
  // An override may be relative, and joining places to it would tie the result to the working
  // folder.
  if (!base::IsAbsPath(dir)) return "";
  for (const auto& place : search.Places) {
    std::string folder = place.empty() ? dir : base::JoinPath(dir, place);
    std::string candidate = base::JoinPath(folder, search.Name);
    if (FileExists(candidate)) return candidate;
  }
  return "";
}

std::string LookPath(std::string_view name, std::optional<std::string> search_path) {
  // A slash would let the name reach outside the listed folder itself: "bin/tool" under "/usr"
  // would mean "/usr/bin/tool".
  if (name.empty() || name.find('/') != std::string_view::npos) return "";
  std::string list = search_path ? *search_path : base::Getenv("PATH");
  for (const auto& entry : base::Split(list, ":")) {
    // Empty and relative entries would mean the working folder.
    if (!base::IsAbsPath(entry)) continue;
    std::string candidate = base::JoinPath(entry, name);
    // Folders can pass the X_OK test too, so the regular-file test has to come with it.
    if (base::IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ChooseProgram(const ProgramSearch& search) {
  if (!search.Configured.empty()) return search.Configured;
  std::string found = FindBundled(search);
  if (found.empty() && search.UseSearchPath) found = LookPath(search.Name, search.SearchPath);
  return found;
}

}  // namespace quorlex::platform::process
