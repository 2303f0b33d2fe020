/*
 * Chooses the UI language and turns stored language values into display names. resolveLang tries
 * the configured code first and asks for the system's list only if that fails, cutting each locale
 * into parts to compare. The display functions share one table search, which falls back to the
 * stored value, and langPairFormat joins two of its results.
 */
#include "internal/appui/catalog_languages.h"

#include <algorithm>

#include "internal/base/text.h"

namespace quorlex::appui {

// Columns follow the field order of langOption, which differs from the order of uiLanguages.
// Values must stay unique, because the search stops at the first match.
const std::array<langOption, 13> speechLanguages = {{
    {"auto", "自动识别", "Auto detect", "自動辨識", "自動検出", "자동 감지"},
    {"en", "英语", "English", "英語", "英語", "영어"},
    {"zh", "中文", "Chinese", "中文", "中国語", "중국어"},
    {"ja", "日语", "Japanese", "日語", "日本語", "일본어"},
    {"ko", "韩语", "Korean", "韓語", "韓国語", "한국어"},
    {"es", "西班牙语", "Spanish", "西班牙語", "スペイン語", "스페인어"},
    {"fr", "法语", "French", "法語", "フランス語", "프랑스어"},
    {"de", "德语", "German", "德語", "ドイツ語", "독일어"},
    {"pt", "葡萄牙语", "Portuguese", "葡萄牙語", "ポルトガル語", "포르투갈어"},
    {"it", "意大利语", "Italian", "義大利語", "イタリア語", "이탈리아어"},
    {"ru", "俄语", "Russian", "俄語", "ロシア語", "러시아어"},
    {"ar", "阿拉伯语", "Arabic", "阿拉伯語", "アラビア語", "아랍어"},
    {"hi", "印地语", "Hindi", "印地語", "ヒンディー語", "힌디어"},
}};

const std::array<langOption, 13> targetLanguages = {{
    {"简体中文", "简体中文", "Simplified Chinese", "簡體中文", "中国語（簡体字）", "중국어(간체)"},
    {"繁體中文", "繁體中文", "Traditional Chinese", "繁體中文", "中国語（繁体字）", "중국어(번체)"},
    {"English", "英语", "English", "英語", "英語", "영어"},
    {"日本語", "日语", "Japanese", "日語", "日本語", "일본어"},
    {"한국어", "韩语", "Korean", "韓語", "韓国語", "한국어"},
    {"Español", "西班牙语", "Spanish", "西班牙語", "スペイン語", "스페인어"},
    {"Français", "法语", "French", "法語", "フランス語", "프랑스어"},
    {"Deutsch", "德语", "German", "德語", "ドイツ語", "독일어"},
    {"Português", "葡萄牙语", "Portuguese", "葡萄牙語", "ポルトガル語", "포르투갈어"},
    {"Italiano", "意大利语", "Italian", "義大利語", "イタリア語", "이탈리아어"},
    {"Русский", "俄语", "Russian", "俄語", "ロシア語", "러시아어"},
    {"العربية", "阿拉伯语", "Arabic", "阿拉伯語", "アラビア語", "아랍어"},
    {"हिन्दी", "印地语", "Hindi", "印地語", "ヒンディー語", "힌디어"},
}};

std::string_view langOption::name(std::string_view lang) const {
  if (lang == "ja") return Ja;
  if (lang == "ko") return Ko;
  if (lang == "zh-Hans") return ZhHans;
  if (lang == "zh-Hant") return ZhHant;
  return En;
}

namespace {

// Empty pieces are dropped: "zh_tw.utf-8" gives "zh", "tw", "utf", "8". The loop runs one step
// past the end to collect the last piece. The parts point into the argument, which must outlive
// them.
std::vector<std::string_view> localeParts(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-' || s[i] == '_' || s[i] == '.' || s[i] == '@') {
      if (i > start) parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string displayIn(const std::array<langOption, 13>& table, std::string_view lang, std::string_view value) {
  for (const auto& row : table) {
    if (row.Value == value) return std::string(row.name(lang));
  }
  return std::string(value);
}

}  // namespace

// The configured code must match exactly, including case. An empty function counts as an empty
// list.
Lang resolveLang(std::string_view configured, const std::function<std::vector<std::string>()>& preferred) {
  for (const auto& l : uiLanguages) {
    if (l.Code == configured) return Lang(l.Code);
  }
  bool seen = false;
  for (const std::string& entry : preferred ? preferred() : std::vector<std::string>{}) {
    // Lower case lets "zh_TW" match the "tw" test below.
    std::string tag = base::ToLower(base::TrimSpace(entry));
    if (tag.empty()) continue;
    auto parts = localeParts(tag);
    std::string_view first = parts.empty() ? std::string_view{} : parts.front();
    if (first == "ko" || first == "en" || first == "ja") return Lang(first);
    if (first == "zh") {
      // Skipping the first part is valid because it was just found to be "zh". "zh_HK.UTF-8" gives
      // "zh-Hant", while plain "zh" gives "zh-Hans".
      bool traditional = std::any_of(parts.begin() + 1, parts.end(), [](std::string_view p) {
        return p == "hant" || p == "hk" || p == "mo" || p == "tw";
      });
      return traditional ? "zh-Hant" : "zh-Hans";
    }
    // Marks that some language was named, though not a supported one. "fr_FR" alone ends in "en",
    // "fr_FR" then "ja_JP" gives "ja", and a list of blank entries ends in "zh-Hans".
    seen = true;
  }
  return seen ? "en" : "zh-Hans";
}

std::vector<std::string> systemPreferredLanguages(const platform::gui::Host& host) {
  return host.PreferredLanguages();
}

Lang ResolveLang(std::string_view configured, const platform::gui::Host& host) {
  return resolveLang(configured, [&] { return systemPreferredLanguages(host); });
}

std::string sourceDisplay(std::string_view lang, std::string_view code) {
  return displayIn(speechLanguages, lang, code);
}

std::string targetDisplay(std::string_view lang, std::string_view value) {
  return displayIn(targetLanguages, lang, value);
}

std::string langPairFormat(std::string_view lang, std::string_view source, std::string_view target) {
  return sourceDisplay(lang, source) + " → " + targetDisplay(lang, target);
}

}  // namespace quorlex::appui
