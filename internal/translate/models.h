// Translation models on disk: the downloadable catalogue, the scan of the
// model folder and the installed memory that model advice is based on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/stt/download.h"

namespace quorlex::translate {

// One usable model file found by ScanModels.
struct LocalModel {
  std::string Name;  // file name without its extension
  std::string Path;
  int64_t Size = 0;

  bool operator==(const LocalModel&) const = default;
};

// One catalogue row. BaseURL and Mirrors are folders ("…/") holding File.
struct Downloadable {
  std::string ID;
  std::string File;
  int64_t Size = 0;
  std::string SHA256;  // lower-case hex
  int MinRAMGB = 0;    // installed GiB from which the model is advised
  std::string BaseURL;
  std::vector<std::string> Mirrors;

  // LocalModelsDir/File when it exists with exactly Size bytes; else empty.
  std::string Installed() const;
};

// The models offered for download, in the order shown.
const std::vector<Downloadable>& ModelCatalog();

// The translation model folder, set once at start; empty means unknown.
extern std::string LocalModelsDir;

// Downloads a row into LocalModelsDir (at once when it is installed);
// returns the file's path. Errors of the download come back unchanged.
base::Result<std::string> Download(const base::Context& ctx, const Downloadable& model,
                                   const stt::ProgressFunc& progress);

// The ".gguf" files of at least 50 MiB directly in LocalModelsDir, by name.
std::vector<LocalModel> ScanModels();

// Installed physical memory in bytes; 0 when unknown.
uint64_t TotalMemoryBytes();
// The same in whole GiB, rounded to nearest; 0 when unknown.
int TotalMemoryGB();

}  // namespace quorlex::translate
