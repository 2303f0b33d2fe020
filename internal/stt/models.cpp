/*
 * Describes the downloadable speech models, tells which are complete on disk and finds other
 * whisper model files in known folders. CohereRow builds its base addresses with HubRepo, ending
 * in a slash so that a file name can follow. Installed and Remove take their paths from ModelsDir
 * at the time of the call, so with an empty ModelsDir they find and remove nothing. ScanModels
 * gathers folders from the environment, ModelsDir and detail::defaultModelDirs, then names each
 * accepted file with detail::modelName.
 */
#include "internal/stt/models.h"

#include <fmt/format.h>

#include <set>

#include "internal/base/files.h"
#include "internal/base/text.h"

namespace quorlex::stt {
namespace {

// Files below 1 MiB (1 << 20 = 1048576 bytes) are left out of the scan; one of exactly that size
// is listed.
constexpr int64_t kMinModelBytes = 1 << 20;
constexpr char kListSeparator = ':';

// Nothing is put between hub and owner, so hub must bring its own trailing slash.
std::string HubRepo(std::string_view hub, std::string_view repo, std::string_view branch) {
  return fmt::format("{}{}/{}/{}/", hub, kCohereModelOwner, repo, branch);
}

// The second hub's address is spelled out because it has "models/" before the owner, which HubRepo
// does not add.
CohereDownloadable CohereRow(std::string id, int min_ram, std::string_view repo, CohereModelFile model,
                             CohereModelFile mmproj) {
  return CohereDownloadable{
      std::move(id),
      min_ram,
      HubRepo(kModelHubURL, repo, "resolve/main"),
      {fmt::format("{}models/{}/{}/resolve/master/", kSecondModelHubURL, kCohereModelOwner, repo),
       HubRepo(kModelHubMirrorURL, repo, "resolve/main")},
      std::move(model),
      std::move(mmproj),
  };
}

// A failed Stat counts as no match, as does a folder or a file cut short. The content is not read,
// so the catalogue hash plays no part here.
bool HasSize(const std::string& path, int64_t size) {
  auto info = base::Stat(path);
  return info && info->is_regular && info->size == size;
}

}  // namespace

std::string DefaultModelBaseURL() { return fmt::format("{}{}/resolve/main/", kModelHubURL, kWhisperRepository); }

const std::vector<Downloadable> Models = {
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", 574041195,
     "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"},
    {"small", "ggml-small.bin", 487601967, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
};

const std::vector<CohereDownloadable> CohereModels = {
    CohereRow("cohere-2.0-nano", 8, "cohere-transcribe-2.0-nano-GGUF",
              {"cohere-transcribe-2.0-nano-Q4_K_M.gguf", 54378496,
               "ca088f52a8fccaf02a176610f0dc9cc5ea02337a6d94a43d480980addad0c74b"},
              {"mmproj-cohere-transcribe-2.0-nano-Q8_0.gguf", 383457888,
               "d62d82cb2613505342c83d78e0fee9d4b63aaad858f7c6d71a899e1e1f94c569"}),
    CohereRow("cohere-2.0", 16, "cohere-transcribe-2.0-GGUF",
              {"cohere-transcribe-2.0-Q4_K_M.gguf", 94622048,
               "17d2989a8e34ae64cc43a476fdd8c754be95facb701b35d820f8d371b2e65d3c"},
              {"mmproj-cohere-transcribe-2.0-Q8_0.gguf", 2105130240,
               "26e7375fee38355261599fce1c478c05e1ef2e90008760121f7dfcf0a49848f0"}),
};

std::string Downloadable::Installed() const {
  if (ModelsDir.empty()) return "";
  std::string path = base::JoinPath(ModelsDir, File);
  return HasSize(path, Size) ? path : "";
}

std::string CohereDownloadable::dir() const {
  if (ModelsDir.empty()) return "";
  return base::JoinPath(base::JoinPath(ModelsDir, "cohere"), ID);
}

std::pair<std::string, std::string> CohereDownloadable::Installed() const {
  std::string d = dir();
  if (d.empty()) return {};
  std::string model = base::JoinPath(d, Model.File), mmproj = base::JoinPath(d, Mmproj.File);
  if (!HasSize(model, Model.Size) || !HasSize(mmproj, Mmproj.Size)) return {};
  return {model, mmproj};
}

// Goes on after a failure and returns the first error, so one file that cannot be removed does not
// keep the others. A file already gone is no error, so the call can be repeated.
base::Result<void> CohereDownloadable::Remove() const {
  std::string d = dir();
  if (d.empty()) return {};
  std::optional<base::Error> first;
  for (const auto* f : {&Model, &Mmproj}) {
    std::string path = base::JoinPath(d, f->File);
    for (const std::string& p : {path, path + ".part"}) {
      auto r = base::Remove(p);
      if (!r && !base::Is(r.error(), base::kNotExist) && !first) first = r.error();
    }
  }
  if (first) return base::Fail(*first);
  return {};
}

void to_json(nlohmann::json& j, const Model& m) { j = {{"name", m.Name}, {"path", m.Path}, {"size", m.Size}}; }

// Missing keys give empty texts or 0, but a value of the wrong type makes value() throw. The
// int64_t{0} also sets the type read: a plain 0 would read an int, too narrow for sizes of 2 GiB
// and more.
void from_json(const nlohmann::json& j, Model& m) {
  m.Name = j.value("name", "");
  m.Path = j.value("path", "");
  m.Size = j.value("size", int64_t{0});
}

namespace detail {

// "ggml-large-v3-turbo-q5_0.bin" becomes "large v3 turbo q5_0". The longer prefix must be tried
// first: once "ggml-" is cut it could no longer match.
std::string modelName(std::string_view file_name) {
  std::string name(file_name);
  if (auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  for (std::string_view prefix : {"ggml-model-whisper-", "ggml-"}) {
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
  }
  return base::ReplaceAll(name, "-", " ");
}

std::vector<std::string> defaultModelDirs(const std::string& home) {
  std::vector<std::string> dirs;
  for (const char* var : {"LOCALAPPDATA", "APPDATA"}) {
    std::string root = base::Getenv(var);
    if (!root.empty()) dirs.push_back(base::JoinPath(base::JoinPath(root, "whisper.cpp"), "models"));
  }
  // Without a home folder these paths stay relative to the working directory.
  auto under_home = [&home](std::string_view rel) { return home.empty() ? std::string(rel) : base::JoinPath(home, rel); };
  dirs.push_back(under_home(".cache/whisper.cpp"));
  dirs.push_back(under_home("Documents/whisper.cpp/models"));
  return dirs;
}

}  // namespace detail

std::vector<Model> ScanModels() {
  std::vector<std::string> dirs;
  if (auto env = base::Getenv("QUORLEX_MODEL_DIRS"); !env.empty()) {
    for (auto& d : base::Split(env, std::string_view(&kListSeparator, 1))) {
      if (!d.empty()) dirs.push_back(d);
    }
  }
  if (!ModelsDir.empty()) dirs.push_back(ModelsDir);
  auto home = base::UserHomeDir();
  for (auto& d : detail::defaultModelDirs(home ? *home : "")) dirs.push_back(std::move(d));

  std::vector<Model> out;
  std::set<std::string> seen;
  for (const auto& dir : dirs) {
    auto names = base::ListDir(dir);
    // A folder that cannot be listed is passed over, so the default folders need not exist.
    if (!names) continue;
    for (const auto& name : *names) {
      std::string ext = base::ToLower(base::Extension(name));
      if (ext != ".bin" && ext != ".gguf" && ext != ".ggml") continue;
      std::string path = base::JoinPath(dir, name);
      // A folder named twice yields the same joined paths again; the first one met sets the place
      // in the list.
      if (seen.count(path)) continue;
      auto info = base::Stat(path);
      if (!info || info->is_dir || info->size < kMinModelBytes) continue;
      seen.insert(path);
      out.push_back({detail::modelName(name), path, info->size});
    }
  }
  return out;
}

std::string HumanSize(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  if (bytes < kUnit) return fmt::format("{} B", bytes);
  int64_t div = kUnit;
  int exp = 0;
  // Each round moves up one unit. For 574041195, n starts at 560587, so div becomes 1048576 and
  // exp 1; the next n, 547, ends the loop and gives "547.4 MB". The largest int64_t reaches exp 5,
  // the last letter.
  for (int64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / static_cast<double>(div), "KMGTPE"[exp]);
}

}  // namespace quorlex::stt
