// Checks over the catalogue data files as they are compiled into the program.
#include <gtest/gtest.h>

#include "internal/appui/catalog.h"

namespace quorlex::appui {
namespace {

// English sets the pattern for each key: the verbs must match in kind and order, because
// formatText pairs them with arguments by position. A translation that turns "%s of %d" into "%d
// of %s" gives "ds" instead of "sd" and fails.
TEST(CatalogDataTest, EveryKeyHasATextInEveryLanguageWithTheSamePlaceholders) {
  const Catalog& c = catalog();
  const auto keys = c.keys();
  ASSERT_FALSE(keys.empty());
  for (const auto& key : keys) {
    const std::string verbs = placeholderVerbs(c.text("en", key));
    // A text without placeholders gives an empty string, for which find_first_not_of also returns
    // npos, so it passes.
    EXPECT_EQ(verbs.find_first_not_of("sd"), std::string::npos) << key << ": only %s, %d and %% are placeholders";
    for (auto lang : kCatalogLangs) {
      EXPECT_FALSE(c.text(lang, key).empty()) << key << " has no " << lang << " text";
      EXPECT_EQ(placeholderVerbs(c.text(lang, key)), verbs) << key << " in " << lang;
    }
  }
}

TEST(CatalogDataTest, OSWordingsReplaceExistingKeysInEveryLanguage) {
  const Catalog& c = catalog();
  for (std::string_view os : {"windows", "linux"}) {
    const auto keys = c.wordingKeys(os);
    EXPECT_FALSE(keys.empty()) << os;
    for (const auto& key : keys) {
      ASSERT_FALSE(c.text("en", key).empty()) << os << " wording of a key the catalogue lacks: " << key;
      // Compared with the common English text, not the OS's own English wording, because a caller
      // passes the same arguments whichever wording is shown.
      const std::string verbs = placeholderVerbs(c.text("en", key));
      for (auto lang : kCatalogLangs) {
        EXPECT_FALSE(c.wording(os, lang, key).empty()) << os << " " << key << " has no " << lang << " text";
        EXPECT_EQ(placeholderVerbs(c.wording(os, lang, key)), verbs) << os << " " << key << " in " << lang;
      }
    }
  }
}

TEST(CatalogDataTest, LinuxWordingsNameNoWindowsThings) {
  const Catalog& c = catalog();
  // In English "Windows" is also the program's own windows, so there only
  // the names of Windows parts count.
  const std::string_view windowsThings[] = {"Explorer", "PC", "Credential Manager", "transparency effects",
                                            "资源管理器", "檔案總管", "エクスプローラー", "파일 탐색기",
                                            "凭据管理器", "認證管理員", "資格情報マネージャー", "자격 증명 관리자"};
  // Walks the keys that have a Windows wording and looks at what Linux shows for them, whether
  // that is a Linux wording or the common text. The search is a case-sensitive substring match, so
  // "PC" would also be found inside a longer word such as "PCM".
  for (const auto& key : c.wordingKeys("windows")) {
    for (auto lang : kCatalogLangs) {
      const std::string shown = trForOS(lang, "linux", key);
      for (std::string_view word : windowsThings) {
        EXPECT_EQ(shown.find(word), std::string::npos) << key << " in " << lang << " on Linux: " << shown;
      }
      if (lang != "en") {
        EXPECT_EQ(shown.find("Windows"), std::string::npos) << key << " in " << lang << ": " << shown;
      }
    }
  }
}

// Checks the merge on the real data through one key, so rewording that text means updating this
// string too.
TEST(CatalogDataTest, LaterTablesWinOverTheMainTable) {
  EXPECT_EQ(trLang("en", "settings.noModels"),
            "No other models found. Download one above, or use Browse… to pick a model you already have.");
}

}  // namespace
}  // namespace quorlex::appui
