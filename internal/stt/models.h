// Recognition models on disk: the two download catalogues, the models
// folder, the scan for whisper model files, display names and sizes.
//
// Threading: the package variables are set once at start (ModelsDir) or left
// as they are; everything else only reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/stt/hubs.h"

namespace quorlex::stt {

inline constexpr base::ErrorKind kNoModelsFolder{"no folder for models"};

// One whisper catalogue row.
struct Downloadable {
  std::string ID;
  std::string File;  // the name in the repository and on disk
  int64_t Size = 0;
  std::string SHA256;  // 64 lower-case hexadecimal digits

  // ModelsDir/File when it exists with exactly Size bytes; else empty.
  std::string Installed() const;
  bool operator==(const Downloadable&) const = default;
};

struct CohereModelFile {
  std::string File;
  int64_t Size = 0;
  std::string SHA256;
  bool operator==(const CohereModelFile&) const = default;
};

// One Cohere catalogue row: a transcription model and the audio encoder it
// needs, kept together in ModelsDir/cohere/ID.
struct CohereDownloadable {
  std::string ID;
  int MinRAMGB = 0;  // installed memory from which the model is recommended
  std::string BaseURL;
  std::vector<std::string> Mirrors;
  CohereModelFile Model;
  CohereModelFile Mmproj;

  // Both paths when both files have exactly their sizes; else two empty texts.
  std::pair<std::string, std::string> Installed() const;
  // Removes both files and their ".part" files; the folder stays.
  base::Result<void> Remove() const;
  int64_t TotalSize() const { return Model.Size + Mmproj.Size; }
  // ModelsDir/cohere/ID, empty without a models folder.
  std::string dir() const;
  bool operator==(const CohereDownloadable&) const = default;
};

// A whisper model file found by the scan.
struct Model {
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  bool operator==(const Model&) const = default;
};
void to_json(nlohmann::json& j, const Model& m);
void from_json(const nlohmann::json& j, Model& m);

// The recognition models folder ("models" under the configuration folder);
// empty: no folder, nothing installed, downloaded or removed.
inline std::string ModelsDir;
// The whisper.cpp repository on the public hub; a file's address is this
// followed by the file name.
std::string DefaultModelBaseURL();
inline std::string ModelBaseURL = DefaultModelBaseURL();
// Further base addresses for the whisper catalogue.
inline std::vector<std::string> ModelMirrors;

extern const std::vector<Downloadable> Models;
extern const std::vector<CohereDownloadable> CohereModels;

// Whisper model files in the folders of "QUORLEX_MODEL_DIRS", ModelsDir and
// the usual whisper.cpp folders, in that order; each path once.
std::vector<Model> ScanModels();

// "1023 B", "1.0 KB", "547.4 MB".
std::string HumanSize(int64_t bytes);

namespace detail {
std::string modelName(std::string_view file_name);
std::vector<std::string> defaultModelDirs(const std::string& home);
}  // namespace detail

}  // namespace quorlex::stt
