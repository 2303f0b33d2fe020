/*
 * Describes the voice models that can be used and maps them to folders on disk, to download
 * addresses and to speaker numbers. The installed check and the download both work from a model's
 * file list and the same folder, so a finished download is what the check then looks for. The
 * folder and the hub address are the only state that changes; the folder has to be set before
 * either can succeed.
 */
#include "internal/tts/voices.h"

#include <mutex>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/stt/download.h"
#include "internal/stt/hubs.h"

namespace quorlex::tts {
namespace {

// Guards both strings below. It is held only while one is copied or replaced, never during a
// transfer.
std::mutex dirMu;
std::string voiceModelsDir;
std::string voiceModelHub(stt::kModelHubURL);

// The order is significant, because a name's position is the number sent to the sidecar. The three
// named voices take 0 to 2, the 55 "zf_" voices 3 to 57 and the 45 "zm_" voices 58 to 102;
// inserting or sorting names would make stored numbers select other voices.
std::vector<std::string> kokoroSpeakers() {
  std::vector<std::string> names = {"af_maple", "af_sol", "bf_vale"};
  const char* female[] = {"001", "002", "003", "004", "005", "006", "007", "008", "017", "018", "019",
                          "021", "022", "023", "024", "026", "027", "028", "032", "036", "038", "039",
                          "040", "042", "043", "044", "046", "047", "048", "049", "051", "059", "060",
                          "067", "070", "071", "072", "073", "074", "075", "076", "077", "078", "079",
                          "083", "084", "085", "086", "087", "088", "090", "092", "093", "094", "099"};
  const char* male[] = {"009", "010", "011", "012", "013", "014", "015", "016", "020", "025", "029", "030",
                        "031", "033", "034", "035", "037", "041", "045", "050", "052", "053", "054", "055",
                        "056", "057", "058", "061", "062", "063", "064", "065", "066", "068", "069", "080",
                        "081", "082", "089", "091", "095", "096", "097", "098", "100"};
  for (const char* n : female) names.push_back(std::string("zf_") + n);
  for (const char* n : male) names.push_back(std::string("zm_") + n);
  return names;
}

int firstWithPrefix(const Model& model, std::string_view prefix) {
  for (size_t i = 0; i < model.Speakers.size(); ++i) {
    if (model.Speakers[i].starts_with(prefix)) return static_cast<int>(i);
  }
  // No match gives 0, which can't be told apart from a match on the first speaker.
  return 0;
}

}  // namespace

void SetVoiceModelsDir(std::string dir) {
  std::lock_guard lock(dirMu);
  voiceModelsDir = std::move(dir);
}

std::string VoiceModelsDir() {
  std::lock_guard lock(dirMu);
  return voiceModelsDir;
}

std::string Model::Dir() const {
  std::string root = VoiceModelsDir();
  // An unknown root has to stay empty: joining it with ID could yield a relative path that looks
  // usable.
  return root.empty() ? std::string() : base::JoinPath(root, ID);
}

int64_t Model::Size() const {
  int64_t total = 0;
  for (const auto& f : Files) total += f.Size;
  return total;
}

std::string Model::Installed() const {
  std::string dir = Dir();
  if (dir.empty()) return {};
  for (const auto& f : Files) {
    auto info = base::Stat(base::JoinPath(dir, f.Name));
    // Compares sizes only and hashes nothing, which keeps the check cheap; a missing or partly
    // written file makes the whole model count as not installed.
    if (!info || info->is_dir || info->size != f.Size) return {};
  }
  return dir;
}

const std::vector<Model>& VoiceModels() {
  // Built on the first call, which C++ makes thread-safe for a local static, and never changed
  // afterwards, so the returned reference stays valid while the program runs.
  static const std::vector<Model> models = {{
      .ID = "kokoro-multi-lang-v1_1",
      .Repo = QUORLEX_VOICE_MODEL_REPO,
      .Files =
          {
              {"model.onnx", 325561476, "99db0bc8fd0c5033d249fe922db16768b71b4a6b26cfd93d206fbf66c76efb5f"},
              {"voices.bin", 53790720, "e64a5a581d8c2a350d848f51c3121657cd83aa07ed6109172177345874a7244c"},
              {"tokens.txt", 1111, "931ab2df2400cd65d580a22402024c2347ced8ae9ea300e545144b1aacc48e14"},
              {"lexicon-us-en.txt", 5956885, "7daaab53a181be9885b853a8582bf1838186317e5dadacbcef9c426d6fa0da14"},
              {"lexicon-zh.txt", 2120131, "fea060803db3e59193987f1a3436f56917bda09f3b3595b6588e46ae60cebf93"},
          },
      .Speakers = kokoroSpeakers(),
  }};
  return models;
}

void SetVoiceModelHub(std::string url) {
  std::lock_guard lock(dirMu);
  voiceModelHub = std::move(url);
}

base::Result<std::string> Download(const base::Context& ctx, const Model& model, const DownloadProgress& progress) {
  std::string dir = model.Dir();
  if (dir.empty()) return base::Fail("no folder for models");
  if (auto made = base::MkdirAll(dir); !made) return base::Fail(made.error());
  std::string hub;
  {
    // Works on a copy, so a hub set during a download affects only later ones.
    std::lock_guard lock(dirMu);
    hub = voiceModelHub;
  }
  const std::string address = hub + model.Repo + "/resolve/main/";
  const int64_t total = model.Size();
  std::mutex progressMu;  // the callback is never entered twice at once
  auto report = [&](int64_t done) {
    std::lock_guard lock(progressMu);
    if (progress) progress(done, total);
  };
  // The bytes of the files already finished, added to the current file's own count. With the first
  // file done, 1000 bytes of voices.bin are reported as 325561476 + 1000 = 325562476 of 387430323.
  int64_t before = 0;
  for (const auto& f : model.Files) {
    auto got = stt::DownloadFile(ctx, address, f.Name, base::JoinPath(dir, f.Name), f.Size, f.SHA256,
                                 [&](int64_t done, int64_t) { report(before + done); });
    if (!got) return base::Fail(got.error());
    before += f.Size;
    // Reports the file's full size even if its transfer made no progress call, so the sum reaches
    // the total after the last file.
    report(before);
  }
  return dir;
}

std::optional<Model> FindModel(std::string_view id) {
  for (const auto& m : VoiceModels()) {
    if (m.ID == id) return m;
  }
  return std::nullopt;
}

// With the table above, "zh-CN" and "zh-TW" both give 3 (zf_001) and "en" gives 0 (af_maple).
int DefaultSpeaker(std::string_view lang, const Model& model) {
  if (lang.starts_with("zh")) return firstWithPrefix(model, "zf_");
  if (lang.starts_with("en")) return firstWithPrefix(model, "af_");
  return 0;
}

std::string SpeakerGroup(std::string_view name) {
  size_t cut = name.find('_');
  if (cut == std::string_view::npos || cut == 0) return std::string(name);
  return std::string(name.substr(0, cut));
}

std::string LangPrefix(std::string_view targetLanguage) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"Deutsch", "de"},  {"English", "en"},   {"Español", "es"},  {"Italiano", "it"}, {"Français", "fr"},
      {"日本語", "ja"},   {"한국어", "ko"},    {"Português", "pt"}, {"简体中文", "zh-CN"},
      {"繁體中文", "zh-TW"}, {"Русский", "ru"}, {"العربية", "ar"},  {"हिन्दी", "hi"},
  };
  std::string name = base::TrimSpace(targetLanguage);
  for (const auto& [n, code] : table) {
    // The match is exact and case-sensitive once outer white space is trimmed: "english" finds
    // nothing and yields an empty code.
    if (n == name) return std::string(code);
  }
  return {};
}

}  // namespace quorlex::tts
