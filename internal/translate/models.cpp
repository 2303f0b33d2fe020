/*
 * Holds the table of downloadable GGUF models, fetches a row into the model folder and lists the
 * model files found there. Installed judges by exact file size whether a row is already present,
 * and Download asks it first, so a finished file is not fetched twice. ScanModels works without
 * the catalogue, so it also finds model files that have no row. While LocalModelsDir is empty,
 * Installed and ScanModels return nothing and Download fails.
 */
#include "internal/translate/models.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/platform/sysmem/sysmem.h"
#include "internal/stt/download.h"
#include "internal/stt/hubs.h"

namespace quorlex::translate {

// Read here without a lock, so changing it while another thread is in Installed, Download or
// ScanModels would be a data race.
std::string LocalModelsDir;

namespace {

constexpr int64_t kMinModelBytes = 50LL * 1024 * 1024;

// The publishers' repositories, the same on both hubs.
constexpr std::string_view kQwen3Repository = "Qwen/Qwen3-4B-Instruct-2507-GGUF";
constexpr std::string_view kHyMT3Repository = "tencent/Hy-MT3-1.8B-GGUF";
constexpr std::string_view kQwen35Repository = "Qwen/Qwen3.5-4B-GGUF";

// A repository's folder on the main hub, then on the second hub and on the
// main hub's mirror.
Downloadable row(std::string id, std::string file, int64_t size, std::string sha, int minRAM, std::string_view repo) {
  // No separator is put between hub URL and repository, so the hub constants must end in a slash.
  // The second hub needs its own pattern: a "models/" prefix and the "master" branch.
  return Downloadable{
      .ID = std::move(id),
      .File = std::move(file),
      .Size = size,
      .SHA256 = std::move(sha),
      .MinRAMGB = minRAM,
      .BaseURL = fmt::format("{}{}/resolve/main/", stt::kModelHubURL, repo),
      .Mirrors = {fmt::format("{}models/{}/resolve/master/", stt::kSecondModelHubURL, repo),
                  fmt::format("{}{}/resolve/main/", stt::kModelHubMirrorURL, repo)},
  };
}

}  // namespace

const std::vector<Downloadable>& ModelCatalog() {
  // Built on the first call and then kept, so the returned reference and pointers to its rows stay
  // valid. Each size must be the exact byte count, or Installed would not recognise the finished
  // file.
  static const std::vector<Downloadable> catalog = {
      row("qwen3-4b", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 2'497'281'120,
          "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597", 16, kQwen3Repository),
      row("hy-mt3-1.8b", "Hy-MT3-1.8B-Q4_K_M.gguf", 1'348'432'160,
          "bae6e591103654ff43ef0de7d1492f6e6df1f955505f6bb2cc52e86fc399a942", 8, kHyMT3Repository),
      row("qwen3.5-4b", "Qwen3.5-4B-Q4_K_M.gguf", 2'740'937'888,
          "00fe7986ff5f6b463e62455821146049db6f9313603938a70800d1fb69ef11a4", 16, kQwen35Repository),
  };
  return catalog;
}

std::string Downloadable::Installed() const {
  if (LocalModelsDir.empty()) return "";
  std::string path = base::JoinPath(LocalModelsDir, File);
  auto info = base::Stat(path);
  // The hash is not read here; a partly written file fails on its size and counts as absent.
  if (!info || info->is_dir || info->size != Size) return "";
  return path;
}

base::Result<std::string> Download(const base::Context& ctx, const Downloadable& model,
                                   const stt::ProgressFunc& progress) {
  if (LocalModelsDir.empty()) return base::Fail("no folder for translation models");
  if (std::string path = model.Installed(); !path.empty()) return path;
  std::string target = base::JoinPath(LocalModelsDir, model.File);
  auto done = stt::DownloadFileWithMirrors(ctx, model.BaseURL, model.Mirrors, model.File, target, model.Size,
                                           model.SHA256, progress);
  if (!done) return base::Fail(done.error());
  return target;
}

std::vector<LocalModel> ScanModels() {
  std::vector<LocalModel> out;
  if (LocalModelsDir.empty()) return out;
  auto names = base::ListDir(LocalModelsDir);
  if (!names) return out;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string ext = base::Extension(name);
    if (base::ToLower(ext) != ".gguf") continue;
    std::string path = base::JoinPath(LocalModelsDir, name);
    auto info = base::Stat(path);
    if (!info || info->is_dir || info->size < kMinModelBytes) continue;
    // ext includes the dot and keeps its original case, so "Foo.GGUF" is listed as "Foo".
    out.push_back({name.substr(0, name.size() - ext.size()), path, info->size});
  }
  return out;
}

uint64_t TotalMemoryBytes() { return platform::sysmem::TotalBytes().value_or(0); }

int TotalMemoryGB() {
  uint64_t bytes = TotalMemoryBytes();
  if (bytes == 0) return 0;
  // Adding half a GiB before the integer division rounds to nearest: 15.6 GiB gives 16, 15.4 GiB
  // gives 15.
  return static_cast<int>((bytes + 536'870'912ULL) / 1'073'741'824ULL);
}

}  // namespace quorlex::translate
