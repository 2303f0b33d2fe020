/*
 * Supplies the default configuration, looks up profiles and context presets by ID, and repairs a
 * Config so that its values are usable together. Default fills in what the type's own initial
 * values leave out, and normalize takes replacements from it for missing or out-of-range fields.
 * Within normalize the order matters: lists are filled and IDs assigned before the active IDs are
 * checked against them. The lookup methods return an empty optional for an ID that isn't in the
 * list, and normalize relies on that to find dangling references.
 */
#include "internal/config/config.h"

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/text.h"

namespace quorlex::config {

namespace {

constexpr std::string_view kGeneral = "general";

template <typename T>
std::optional<T> findByID(const std::vector<T>& list, std::string_view id) {
  for (const auto& item : list)
    if (item.ID == id) return item;
  return std::nullopt;
}

Profile defaultProfile() { return Profile{"default", "OpenAI", std::string(DefaultOpenAIBaseURL), "gpt-4o-mini"}; }
ContextPreset generalPreset() { return ContextPreset{std::string(kGeneral), "", ""}; }

std::string defaultRecordsDir() {
  // Without a known home directory the path becomes relative, starting at "Documents".
  auto home = base::UserHomeDir();
  std::string docs = home ? base::JoinPath(*home, "Documents") : std::string("Documents");
  return base::JoinPath(docs, "Quorlex");
}

}  // namespace

std::optional<Profile> Config::Profile(std::string_view id) const { return findByID(Translate.Profiles, id); }
std::optional<Profile> Config::ActiveProfile() const { return Profile(Translate.ActiveID); }
std::optional<Profile> Config::ChatProfile() const {
  // A chat ID that matches no profile gives an empty result, not the active profile. normalize
  // clears such an ID, after which the fallback applies.
  if (!Chat.ProfileID.empty()) return Profile(Chat.ProfileID);
  return ActiveProfile();
}
std::optional<ContextPreset> Config::ContextPreset(std::string_view id) const {
  return findByID(Translate.Contexts, id);
}
std::optional<ContextPreset> Config::ActiveContext() const { return ContextPreset(Translate.ActiveContextID); }

Config Default() {
  // Members not set below keep the initial values declared by the Config type.
  Config c;
  c.Soniox.Endpoint = SonioxEndpoint("us");
  c.Soniox.LanguageHints = {"en"};
  c.Translate.Profiles = {defaultProfile()};
  c.Translate.Contexts = {generalPreset()};
  c.RecordsDir = defaultRecordsDir();
  return c;
}

std::string NormalizeContext(std::string_view text) {
  // Splitting and joining turns any run of white space, line breaks included, into one space
  // before the length is cut. "a \n b" becomes "a b".
  return base::FirstRunes(base::Join(base::Fields(text), " "), kContextMaxChars);
}

// Unlike NormalizeContext, this keeps white space and line breaks as typed and limits just the
// number of characters.
std::string ClampContextInput(std::string_view text) { return base::FirstRunes(text, kContextMaxChars); }

namespace {
// Region hosts of the cloud recognition service; "us" for anything unknown.
std::string_view sonioxRegionPrefix(std::string_view region) {
  // The prefix carries its own dot, so an empty one still leaves a well-formed host name.
  if (region == "eu") return "eu.";
  if (region == "in") return "in.";
  if (region == "jp") return "jp.";
  return "";
}
}  // namespace

std::string SonioxEndpoint(std::string_view region) {
  return fmt::format("wss://stt-rt.{}soniox.com/transcribe-websocket", sonioxRegionPrefix(region));
}

std::string SonioxAPIBase(std::string_view region) {
  return fmt::format("https://api.{}soniox.com/v1", sonioxRegionPrefix(region));
}

namespace {

// The first "<prefix><n>", counting n from `from`, that is not taken.
template <typename Taken>
std::string freeID(std::string_view prefix, size_t from, Taken taken) {
  // Ends because a finite list can't hold every number. With IDs "" and "profile-1", the first
  // entry starts at 1, finds it taken and gets "profile-2".
  for (size_t n = from;; ++n) {
    std::string id = fmt::format("{}{}", prefix, n);
    if (!taken(id)) return id;
  }
}

}  // namespace

void normalize(Config& c) {
  const Config d = Default();

  // 1. Empty fields take their defaults.
  if (c.Recognition.empty()) c.Recognition = d.Recognition;
  if (c.DefaultSource.empty()) c.DefaultSource = d.DefaultSource;
  if (c.RecordsDir.empty()) c.RecordsDir = d.RecordsDir;
  if (c.LanguagePair.empty()) c.LanguagePair = d.LanguagePair;
  if (c.SourceLanguage.empty()) c.SourceLanguage = d.SourceLanguage;
  if (c.UILanguage.empty()) c.UILanguage = d.UILanguage;
  if (c.Appearance.Theme.empty()) c.Appearance.Theme = d.Appearance.Theme;
  if (c.Appearance.DarkTheme.empty()) c.Appearance.DarkTheme = d.Appearance.DarkTheme;

  // 2. Font scale.
  if (c.FontScale <= 0) c.FontScale = 1;
  // Zero and negative scales were already set to 1, so this lower limit applies to small positive
  // values: 0.1 becomes 0.75, while 0 becomes 1.
  if (c.FontScale < 0.75) c.FontScale = 0.75;
  if (c.FontScale > 2) c.FontScale = 2;

  // 3. Recognition threads.
  if (c.Local.Threads < 1) c.Local.Threads = 6;
  if (c.Cohere.Threads < 1) c.Cohere.Threads = 6;

  // 4. Dubbing.
  if (c.Dubbing.Speed < 0.8 || c.Dubbing.Speed > 3) c.Dubbing.Speed = 1.3;
  // Speed is settled first because it is the lower bound here. Speed 2.5 with maximum 2 gives
  // max(1.8, 2.5) = 2.5; speed 1.3 with maximum 5 gives 1.8.
  if (c.Dubbing.MaxSpeed < c.Dubbing.Speed || c.Dubbing.MaxSpeed > 3)
    c.Dubbing.MaxSpeed = std::max(1.8, c.Dubbing.Speed);
  if (c.Dubbing.Volume < 0.5 || c.Dubbing.Volume > 3) c.Dubbing.Volume = 1;

  // 5. Subtitles.
  const auto& content = c.Subtitles.Content;
  if (content != "both" && content != "original" && content != "translation") c.Subtitles.Content = "both";
  // Out-of-range values return to the default instead of the nearest limit: size 60 becomes 22,
  // not 48.
  if (c.Subtitles.FontSize < 14 || c.Subtitles.FontSize > 48) c.Subtitles.FontSize = 22;
  if (c.Subtitles.Opacity < 0 || c.Subtitles.Opacity > 1) c.Subtitles.Opacity = 0.6;
  if (c.Subtitles.Lines < 1 || c.Subtitles.Lines > 3) c.Subtitles.Lines = 2;

  // 6.
  if (c.Local.Language.empty()) c.Local.Language = "en";

  // 7. Cloud recognition.
  const auto& region = c.Soniox.Region;
  if (region != "us" && region != "eu" && region != "in" && region != "jp") c.Soniox.Region = "us";
  // Derived from the region just checked, so an endpoint read from the file is overwritten.
  c.Soniox.Endpoint = SonioxEndpoint(c.Soniox.Region);
  // Trimmed before the empty test, so a model name of spaces alone also gets the default.
  c.Soniox.Model = base::TrimSpace(c.Soniox.Model);
  if (c.Soniox.Model.empty()) c.Soniox.Model = d.Soniox.Model;
  if (c.Soniox.LanguageHints.empty()) c.Soniox.LanguageHints = d.Soniox.LanguageHints;
  if (c.Soniox.MaxEndpointDelayMS < 500) c.Soniox.MaxEndpointDelayMS = 1500;

  // 8.
  if (c.Translate.Mode != TranslateModeAPI && c.Translate.Mode != TranslateModeLocal) c.Translate.Mode = "api";
  if (c.Translate.Local.Threads < 1) c.Translate.Local.Threads = 6;

  // 9.
  auto& profiles = c.Translate.Profiles;
  // From here on the list is non-empty, which the later use of front() depends on.
  if (profiles.empty()) profiles = d.Translate.Profiles;
  if (c.Translate.TargetLanguage.empty()) c.Translate.TargetLanguage = d.Translate.TargetLanguage;

  // 10. Profile IDs and names. An automatic ID never repeats one already in
  // the list: two profiles with one ID would share one stored API key.
  for (size_t i = 0; i < profiles.size(); ++i) {
    auto& p = profiles[i];
    if (p.ID.empty()) p.ID = freeID("profile-", i + 1, [&](const std::string& id) { return findByID(profiles, id).has_value(); });
    // Comes after the ID is filled in, so a nameless profile never ends up with an empty name.
    if (p.Name.empty()) p.Name = p.ID;
    if (p.ID == "default" && p.Name == "OpenAI 兼容") p.Name = "OpenAI";
  }

  // 11, 12.
  if (c.Translate.ActiveID.empty() || !c.Profile(c.Translate.ActiveID)) c.Translate.ActiveID = profiles.front().ID;
  // Clearing makes ChatProfile fall back to the active profile.
  if (!c.Chat.ProfileID.empty() && !c.Profile(c.Chat.ProfileID)) c.Chat.ProfileID.clear();

  // 13. A "general" preset always exists; an existing one keeps its place.
  auto& contexts = c.Translate.Contexts;
  if (contexts.empty()) contexts = d.Translate.Contexts;
  if (!findByID(contexts, kGeneral)) contexts.insert(contexts.begin(), generalPreset());

  // 14.
  std::vector<config::ContextPreset> kept;
  kept.reserve(contexts.size());
  for (size_t i = 0; i < contexts.size(); ++i) {
    auto p = contexts[i];
    if (p.ID.empty()) {
      // For IDs "general", "" and "context-2", the blank entry at index 1 starts at 2, finds it
      // taken and gets "context-3".
      p.ID = freeID("context-", i + 1, [&](const std::string& id) {
        return findByID(contexts, id).has_value() || findByID(kept, id).has_value();
      });
      // Written back to the list being searched, so the search for a later blank entry sees this
      // ID as taken.
      contexts[i].ID = p.ID;
    }
    if (p.ID == kGeneral) {
      // The general preset is rebuilt with empty name and text, whatever the file held.
      kept.push_back(generalPreset());
      continue;
    }
    // Must run before the name is filled from the ID below, or the entry would no longer count as
    // blank.
    if (p.ID == "trading" && base::IsBlank(p.Name) && base::IsBlank(p.Text)) continue;
    p.Name = base::TrimSpace(p.Name);
    if (p.Name.empty()) p.Name = p.ID;
    // Trimming first keeps surrounding white space from using up the character limit.
    p.Text = ClampContextInput(base::TrimSpace(p.Text));
    kept.push_back(std::move(p));
  }
  // Replaced before the active ID is checked, so an ID whose preset was dropped above falls back
  // to the general one.
  contexts = std::move(kept);

  // 15.
  if (c.Translate.ActiveContextID.empty() || !c.ContextPreset(c.Translate.ActiveContextID))
    c.Translate.ActiveContextID = std::string(kGeneral);
}

}  // namespace quorlex::config
