// The user's configuration: one record of plain sections with built-in
// defaults, the rules that make any loaded or edited record valid, and the
// lookups of the translation profile and context preset in use.
//
// Config is a plain value with no lock. The Store (store.h) guards the one
// loaded record and hands out deep copies; every other holder works on its
// own copy on its own thread. API keys are not part of it (see secret).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlex::config {

// The recognition engine. Any other value is kept; starting a recording refuses it.
using Recognition = std::string;
inline constexpr std::string_view RecognitionLocal = "local";    // whisper-server
inline constexpr std::string_view RecognitionCohere = "cohere";  // llama-server, Cohere model
inline constexpr std::string_view RecognitionSoniox = "soniox";  // cloud

using TranslateMode = std::string;
inline constexpr std::string_view TranslateModeAPI = "api";
inline constexpr std::string_view TranslateModeLocal = "local";

// The capture source.
using Source = std::string;
inline constexpr std::string_view SourceSystem = "system";
inline constexpr std::string_view SourceMic = "mic";
inline constexpr std::string_view SourceBoth = "both";

// A translation service; its API key lives in the credential store under ID.
struct Profile {
  std::string ID;
  std::string Name;
  std::string BaseURL;
  std::string Model;
  bool operator==(const Profile&) const = default;
};

// A scene background sent along as translation context; "general" has no text.
struct ContextPreset {
  std::string ID;
  std::string Name;
  std::string Text;
  bool operator==(const ContextPreset&) const = default;
};

struct LocalSTT {
  std::string ServerPath;
  std::string ModelPath;
  int64_t Threads = 6;
  std::string Language = "en";
  bool operator==(const LocalSTT&) const = default;
};

struct CohereSTT {
  std::string ServerPath;
  std::string ModelPath;
  std::string MmprojPath;
  int64_t Threads = 6;
  bool operator==(const CohereSTT&) const = default;
};

struct Soniox {
  std::string Region = "us";
  std::string Endpoint;
  std::string Model = "stt-rt-v6";
  std::vector<std::string> LanguageHints;
  bool EndpointDetection = true;
  int64_t MaxEndpointDelayMS = 1500;
  double EndpointSensitivity = 0;
  int64_t EndpointLatencyAdjustment = 1;
  bool operator==(const Soniox&) const = default;
};

struct LocalTranslate {
  std::string ServerPath;
  std::string ModelPath;
  int64_t Threads = 6;
  bool operator==(const LocalTranslate&) const = default;
};

struct Translate {
  TranslateMode Mode = "api";
  LocalTranslate Local;
  std::vector<Profile> Profiles;
  std::string ActiveID = "default";
  std::string TargetLanguage = "简体中文";
  bool Skip = false;
  std::vector<ContextPreset> Contexts;
  std::string ActiveContextID = "general";
  bool operator==(const Translate&) const = default;
};

struct Chat {
  std::string ProfileID;
  std::string SystemPrompt;
  bool operator==(const Chat&) const = default;
};

struct Appearance {
  std::string Theme = "paper";
  std::string DarkTheme = "nord";
  bool FollowSystem = true;
  bool Translucent = true;
  bool operator==(const Appearance&) const = default;
};

struct Dubbing {
  bool Enabled = false;
  std::string Model;
  int64_t Speaker = 0;
  double Speed = 1.3;
  double MaxSpeed = 1.8;
  double Volume = 1;
  bool operator==(const Dubbing&) const = default;
};

struct Subtitles {
  std::string Content = "both";
  double FontSize = 22;
  double Opacity = 0.6;
  int64_t Lines = 2;
  bool operator==(const Subtitles&) const = default;
};

struct AutoStop {
  bool OnSourceEnd = false;
  bool operator==(const AutoStop&) const = default;
};

struct Config {
  config::Recognition Recognition = "local";
  LocalSTT Local;
  CohereSTT Cohere;
  config::Soniox Soniox;
  config::Translate Translate;
  config::Chat Chat;
  config::Source DefaultSource = "system";
  std::string SourceLanguage = "auto";
  std::string UILanguage = "auto";
  std::string LanguagePair = "自动 → 简体中文";
  std::string RecordsDir;
  std::string LastSessionPath;
  bool PinMain = false;
  bool ShowFloater = true;
  double FontScale = 1;
  config::Appearance Appearance;
  config::Dubbing Dubbing;
  config::Subtitles Subtitles;
  config::AutoStop AutoStop;

  bool operator==(const Config&) const = default;

  // The first profile with the ID.
  std::optional<config::Profile> Profile(std::string_view id) const;
  // Profile of Translate.ActiveID.
  std::optional<config::Profile> ActiveProfile() const;
  // Profile of Chat.ProfileID when set (no fall-back when it is missing),
  // else the active profile.
  std::optional<config::Profile> ChatProfile() const;
  std::optional<config::ContextPreset> ContextPreset(std::string_view id) const;
  std::optional<config::ContextPreset> ActiveContext() const;
};

// A new record with every default (fresh lists on every call).
Config Default();

// Makes a loaded or edited record valid, in place. Never fails: afterwards
// there is at least one profile, a valid active profile, a "general" preset
// and a valid active preset.
void normalize(Config& c);

// A deep copy. std::vector members already copy deeply; kept so callers read
// as the store's contract says.
inline Config clone(const Config& c) { return c; }

// White space runs collapsed to one space, trimmed, cut to 200 characters.
std::string NormalizeContext(std::string_view text);
// The first 200 characters, white space untouched (the editor's limit).
std::string ClampContextInput(std::string_view text);

// Addresses of the cloud recognition service for a region ("us", "eu",
// "in", "jp"; anything else is "us").
std::string SonioxEndpoint(std::string_view region);
std::string SonioxAPIBase(std::string_view region);

// The OpenAI-compatible base address of the built-in default profile.
inline constexpr std::string_view DefaultOpenAIBaseURL = "https://api.openai.com/v1";

inline constexpr size_t kContextMaxChars = 200;

}  // namespace quorlex::config
