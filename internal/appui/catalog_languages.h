// The UI languages, the choice among them, and the spoken and target
// language tables with their display names.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appui/catalog.h"
#include "internal/platform/gui/host.h"

namespace quorlex::appui {

struct uiLanguage {
  std::string_view Code;
  std::string_view Name;  // in the language itself
};

// In the order the settings list them.
inline constexpr std::array<uiLanguage, 5> uiLanguages = {{
    {"en", "English"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"ja", "日本語"},
    {"ko", "한국어"},
}};

// One row of a language table: the stored value and its display names.
struct langOption {
  std::string_view Value;
  std::string_view ZhHans;
  std::string_view En;
  std::string_view ZhHant;
  std::string_view Ja;
  std::string_view Ko;

  // The display name in a UI language ("en" for anything unknown).
  std::string_view name(std::string_view lang) const;
};

// Spoken languages; the stored value is the code kept in `sourceLanguage`.
extern const std::array<langOption, 13> speechLanguages;
// Translation targets; the stored value is the language's own name.
extern const std::array<langOption, 13> targetLanguages;

// The UI language: the configured value when it is exactly one of the five
// codes, else the first preferred language that is one of them (POSIX
// locales such as "zh_TW.UTF-8" included), else "en" when the system named
// any language and "zh-Hans" when it named none.
Lang resolveLang(std::string_view configured, const std::function<std::vector<std::string>()>& preferred);

// A copy of the preferred languages the framework reports for the system.
std::vector<std::string> systemPreferredLanguages(const platform::gui::Host& host);
// resolveLang over the system's preferred languages.
Lang ResolveLang(std::string_view configured, const platform::gui::Host& host);

// Display names of a stored value, the value itself when no row has it.
std::string sourceDisplay(std::string_view lang, std::string_view code);
std::string targetDisplay(std::string_view lang, std::string_view value);

// "source → target" in the UI language, as transcripts are labelled.
std::string langPairFormat(std::string_view lang, std::string_view source, std::string_view target);

}  // namespace quorlex::appui
