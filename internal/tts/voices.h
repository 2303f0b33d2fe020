// The table of voice models, whether one is installed, its download, and
// the small functions that pick and group voices.
//
// Threading: the table is constant; the voice models folder is set once at
// start and may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"


namespace quorlex::tts {

struct ModelFile {
  std::string Name;
  int64_t Size = 0;
  std::string SHA256;  // lower-case hex

  bool operator==(const ModelFile&) const = default;
};

struct Model {
  std::string ID;  // also the name of the model's folder
  std::string Repo;
  std::vector<ModelFile> Files;
  std::vector<std::string> Speakers;  // the position is the sidecar's speaker number

  // The voice models folder joined with ID; empty when no folder is known.
  std::string Dir() const;
  int64_t Size() const;
  // Dir when every file is there with exactly its size; otherwise empty.
  std::string Installed() const;

  bool operator==(const Model&) const = default;
};

// The folder of voice models ("tts" in the configuration folder); empty
// means none is known.
void SetVoiceModelsDir(std::string dir);
std::string VoiceModelsDir();

const std::vector<Model>& VoiceModels();
std::optional<Model> FindModel(std::string_view id);

using DownloadProgress = std::function<void(int64_t done, int64_t total)>;

// Downloads every file of the model into Dir, in the table's order, from the
// model's repository on the model hub; files already complete stay, so an
// interrupted download goes on with the first missing file. Returns the
// folder; the first failure (a cancellation or a checksum mismatch too) is
// returned unchanged. Progress counts the bytes of all files together.
base::Result<std::string> Download(const base::Context& ctx, const Model& model, const DownloadProgress& progress);

// The model hub that Download uses ("https://huggingface.co/" unless a test
// points it elsewhere); it ends with "/".
void SetVoiceModelHub(std::string url);

// The first Chinese female voice for "zh..." codes, the first American
// female voice for "en...", else 0.
int DefaultSpeaker(std::string_view lang, const Model& model);
// "zm_045" -> "zm"; a name without "_" or beginning with one is its own group.
std::string SpeakerGroup(std::string_view name);
// The language code of a target language as the settings store it
// (" English " -> "en"); empty when unknown.
std::string LangPrefix(std::string_view targetLanguage);

}  // namespace quorlex::tts
