/*
 * Pins how the UI language is chosen and how language names are shown in it. resolveLang gets the
 * system's languages from a callback, so its table of cases needs no host; a fake host then feeds
 * the same choice through ResolveLang. The last tests cover the display names and tie the language
 * list to the catalogue's.
 */
#include "internal/appui/catalog_languages.h"

#include <gtest/gtest.h>

#include "internal/platform/gui/fake_host.h"

namespace quorlex::appui {
namespace {

// An exact configured code wins outright; otherwise the first preferred language that has a UI
// translation decides, so fr-FR then ja-JP gives ja. A list with only unsupported languages gives
// en, while an empty or blank one gives zh-Hans.
TEST(ResolveLangTest, ConfiguredCodeThenPreferredLanguagesThenDefault) {
  struct Case {
    const char* configured;
    std::vector<std::string> preferred;
    const char* want;
  } cases[] = {
      {"ja", {"ko-KR"}, "ja"},
      {"zh-Hant", {}, "zh-Hant"},
      {"zh-hant", {"ko-KR"}, "ko"},  // not exactly a code: the system decides
      {"auto", {"zh-Hant-TW"}, "zh-Hant"},
      {"auto", {"zh_CN"}, "zh-Hans"},
      {"auto", {"fr-FR", "ja-JP"}, "ja"},
      {"auto", {"fr-FR"}, "en"},
      {"auto", {}, "zh-Hans"},
      {"", {"  ", ""}, "zh-Hans"},  // blank entries are not languages
      {"auto", {"zh_CN.UTF-8"}, "zh-Hans"},
      {"auto", {"zh_TW"}, "zh-Hant"},
      {"auto", {"zh_HK.UTF-8"}, "zh-Hant"},
      {"auto", {"zh-MO"}, "zh-Hant"},
      {"auto", {"zh-Hans-HK"}, "zh-Hant"},  // any later part decides
      {"auto", {"zh_TW.Big5@euro"}, "zh-Hant"},
      {"auto", {"C"}, "en"},
      {"auto", {"POSIX"}, "en"},
      {"auto", {"C.UTF-8", "ko_KR.UTF-8"}, "ko"},
      {"auto", {" EN_us "}, "en"},
      {"auto", {"sr@latin"}, "en"},
      {"auto", {"--"}, "en"},  // non-empty, no parts: seen
      {"auto", {"eng"}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveLang(c.configured, [&] { return c.preferred; }), c.want)
        << c.configured << " / " << (c.preferred.empty() ? "(none)" : c.preferred.front());
  }
  // A null callback counts as having no preferred languages.
  EXPECT_EQ(resolveLang("auto", nullptr), "zh-Hans");
}

TEST(ResolveLangTest, AsksTheFrameworkForTheSystemLanguages) {
  platform::gui::FakeHost host;
  // The host's list comes back unparsed and in order. ResolveLang then passes over de_DE, which
  // has no UI language, and settles on zh_TW.
  host.SetPreferredLanguages({"de_DE.UTF-8", "zh_TW.UTF-8"});
  EXPECT_EQ(systemPreferredLanguages(host), (std::vector<std::string>{"de_DE.UTF-8", "zh_TW.UTF-8"}));
  EXPECT_EQ(ResolveLang("auto", host), "zh-Hant");
  EXPECT_EQ(ResolveLang("ko", host), "ko");
  host.SetPreferredLanguages({});
  EXPECT_EQ(ResolveLang("auto", host), "zh-Hans");
}

// The source is given as a code and the target as the language's own name, yet both are shown in
// the UI language. Values not in the tables, such as "xx" and "Klingon", come through unchanged.
TEST(LanguageTablesTest, DisplayNamesFollowTheUILanguage) {
  EXPECT_EQ(langPairFormat("en", "auto", "简体中文"), "Auto detect → Simplified Chinese");
  EXPECT_EQ(langPairFormat("ja", "en", "日本語"), "英語 → 日本語");
  EXPECT_EQ(langPairFormat("zh-Hant", "it", "Italiano"), "義大利語 → 義大利語");
  EXPECT_EQ(langPairFormat("ko", "xx", "Klingon"), "xx → Klingon");
  EXPECT_EQ(sourceDisplay("fr", "de"), "German");  // unknown UI language reads English
  EXPECT_EQ(targetDisplay("zh-Hans", "繁體中文"), "繁體中文");
  EXPECT_EQ(targetDisplay("ko", "한국어"), "한국어");
  EXPECT_EQ(sourceDisplay("en", "AUTO"), "AUTO");  // values compare exactly
}

TEST(LanguageTablesTest, UILanguagesAreTheCatalogueLanguages) {
  // Sizes are asserted first because the loop indexes both lists by position; the order has to
  // match too.
  ASSERT_EQ(uiLanguages.size(), kCatalogLangs.size());
  for (size_t i = 0; i < uiLanguages.size(); ++i) EXPECT_EQ(uiLanguages[i].Code, kCatalogLangs[i]);
}

}  // namespace
}  // namespace quorlex::appui
