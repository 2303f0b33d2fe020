// Finding the outside programs Quorlex runs.
//
// The rule: the path set in the settings when there is one (and nothing
// else), else the first bundled place, else the search path. Bundled places
// are folders relative to Quorlex's own program folder, never to the working
// folder; of the search path only absolute entries count. What is found is
// always an absolute path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlex::platform::process {

struct ProgramSearch {
  std::string Configured;           // the settings' path; when set, the only candidate
  std::string Name;                 // file name of the program ("whisper-server")
  std::vector<std::string> Places;  // folders relative to the program folder, in order ("" is the folder itself)
  bool UseSearchPath = true;        // fall back to the search path
  // Overrides for tests: empty means Quorlex's own program folder / $PATH.
  std::string ProgramDir;
  std::optional<std::string> SearchPath;
};

// The candidate to run: Configured when it is set (absolute or not, existing
// or not: check it with FileExists), else the first bundled place holding
// Name, else Name on the search path. Empty when nothing was found.
std::string ChooseProgram(const ProgramSearch& search);

// The first bundled place holding the program, or empty.
std::string FindBundled(const ProgramSearch& search);

// The first absolute entry of the search path (":"-separated; $PATH when
// not given) holding an executable file of that name, or empty.
std::string LookPath(std::string_view name, std::optional<std::string> search_path = std::nullopt);

// An absolute path that exists and is not a folder. A relative path never
// counts: it would name something in the working folder.
bool FileExists(const std::string& path);

// The places where Quorlex bundles the local servers (whisper-server,
// llama-server): its own folder and platform subfolders, "Resources" beside
// it, and its "resources" folder with platform subfolders.
const std::vector<std::string>& ServerPlaces();

}  // namespace quorlex::platform::process
