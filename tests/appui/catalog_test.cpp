/*
 * Pins how UI texts are formatted and looked up. formatText writes a mismatch into the result, in
 * the style of Go's fmt, instead of failing. Catalog::Build merges JSON tables in order, and find
 * walks the fall-back order over a small fixture built here. The last tests run trForOS and
 * trLang, which join lookup and formatting, on the real catalogue.
 */
#include "internal/appui/catalog.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace quorlex::appui {
namespace {

static_assert(!std::is_constructible_v<TextArg, double>, "only texts and whole numbers are arguments");
// bool and char convert silently to int in C++, so without these two checks true could end up
// shown as 1 and 'a' as 97.
static_assert(!std::is_constructible_v<TextArg, bool>);
static_assert(!std::is_constructible_v<TextArg, char>);

struct FormatCase {
  const char* name;
  std::string format;
  std::vector<TextArg> args;
  std::string want;
};

TEST(FormatTextTest, ChecksEachPlaceholderAgainstItsArgument) {
  // Looks like a format itself. It must come out as it went in, which a second pass over the
  // result would break by seeking arguments for its %s and %d.
  const std::string outside = "50%s off %d";
  // A wrong type keeps the value and names its type, a missing argument is marked in place, and
  // unused ones are listed at the end. The value 1 << 40 doesn't fit in 32 bits, so it shows that
  // whole numbers keep 64. In "100%" the lone percent takes no argument, which leaves the 1 over
  // as an extra.
  const FormatCase cases[] = {
      {"text", "Version %s", {"1.2"}, "Version 1.2"},
      {"number", "%d GB", {16}, "16 GB"},
      {"negative and wide numbers", "%d/%d", {-3, int64_t{1} << 40}, "-3/1099511627776"},
      {"percent sign", "%d%% done", {80}, "80% done"},
      {"outside text stays an argument", "[%s]", {outside}, "[50%s off %d]"},
      {"text for a number", "%d GB", {"sixteen"}, "%!d(string=sixteen) GB"},
      {"number for a text", "Version %s", {2}, "Version %!s(int=2)"},
      {"missing argument", "%s / %s", {"1 MB"}, "1 MB / %!s(MISSING)"},
      {"extra arguments", "Saved", {"a", 3}, "Saved%!(EXTRA string=a, int=3)"},
      {"unknown verb", "%x", {"a"}, "%!x(string=a)"},
      {"lone percent at the end", "100%", {1}, "100%!(NOVERB)%!(EXTRA int=1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatText(c.format, c.args), c.want) << c.name;
  }
}

// "%%" adds nothing, so "%s · %d%% of %s" gives s, d, s. A dangling percent is reported as "%",
// which lets a check that allows only "sd" catch it.
TEST(FormatTextTest, PlaceholderVerbsSkipPercentSigns) {
  EXPECT_EQ(placeholderVerbs("%s · %d%% of %s"), "sds");
  EXPECT_EQ(placeholderVerbs("no placeholders"), "");
  EXPECT_EQ(placeholderVerbs("dangling %"), "%");
}

// A catalogue of three small tables, enough to walk the fall-back order.
Catalog fixture() {
  // The second table gives k.replaced in English only. Its Japanese text from the first table must
  // survive, which shows that tables merge by language and not by whole key.
  const Catalog::Table messages[] = {
      {"first", R"({
        "k.all": {"en": "all en", "zh-Hans": "all zh-Hans", "ja": "all ja"},
        "k.enOnly": {"en": "en only"},
        "k.zhOnly": {"zh-Hans": "zh only"},
        "k.emptyJa": {"en": "empty ja en", "ja": ""},
        "k.replaced": {"en": "old en", "ja": "old ja"}
      })"},
      {"second", R"({"k.replaced": {"en": "new en"}})"},
  };
  const Catalog::OSTable wordings[] = {
      {"windows", {"windows", R"({"k.all": {"en": "win en", "ja": "win ja"}, "k.enOnly": {"en": "win en only"}})"}},
  };
  auto c = Catalog::Build(messages, wordings);
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return std::move(*c);
}

TEST(CatalogTest, FallsBackThroughOSWordingLanguageEnglishAndChinese) {
  const Catalog c = fixture();
  // The order is the OS wording in the language, the OS wording in English, then the common text
  // in the language, in English and in zh-Hans. For ja on linux, k.zhOnly has no wording, no ja
  // and no en, so it ends at "zh only". A key found nowhere gives nullopt.
  struct Case {
    const char* lang;
    const char* os;
    const char* key;
    std::optional<std::string_view> want;
  } cases[] = {
      {"ja", "windows", "k.all", "win ja"},
      {"ko", "windows", "k.all", "win en"},  // OS wording in English beats the text in ko
      {"ja", "linux", "k.all", "all ja"},
      {"ko", "linux", "k.all", "all en"},
      {"fr", "linux", "k.all", "all en"},  // no UI language
      {"ja", "windows", "k.enOnly", "win en only"},
      {"ja", "linux", "k.enOnly", "en only"},
      {"ja", "linux", "k.zhOnly", "zh only"},
      {"ja", "linux", "k.emptyJa", "empty ja en"},  // an empty text counts as missing
      {"ja", "linux", "k.replaced", "old ja"},
      {"en", "linux", "k.replaced", "new en"},  // later table wins per language
      {"en", "linux", "k.none", std::nullopt},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(c.find(tc.lang, tc.os, tc.key), tc.want) << tc.lang << " " << tc.os << " " << tc.key;
  }
}

TEST(CatalogTest, BuildNamesTheBrokenTableAndKey) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"a": )", "catalog t: [json.exception.parse_error"},
      {R"(["a"])", "catalog t: not an object of keys"},
      {R"({"a.b": "text"})", "catalog t: key \"a.b\": not an object of languages"},
      {R"({"a.b": {"fr": "x"}})", "catalog t: key \"a.b\": \"fr\" is not a UI language"},
      {R"({"a.b": {"ja": 3}})", "catalog t: key \"a.b\": the ja text is not a string"},
  };
  for (const auto& tc : cases) {
    const Catalog::Table t[] = {{"t", tc.json}};
    auto c = Catalog::Build(t, {});
    ASSERT_FALSE(c.has_value()) << tc.json;
    // Only the start is compared, since the rest of a parse error is the JSON library's own
    // wording.
    EXPECT_TRUE(c.error().message().starts_with(tc.want)) << c.error().message();
  }
}

TEST(TrForOSTest, UsesTheWordingOfTheOperatingSystem) {
  EXPECT_EQ(trForOS("en", "windows", "action.reveal"), "Show in Explorer");
  EXPECT_EQ(trForOS("en", "linux", "action.reveal"), "Show in file manager");
  EXPECT_EQ(trForOS("en", "linux", "settings.sonioxNote"), "The key stays in the system keyring, never in config.json.");
  EXPECT_EQ(trLang("en", "action.reveal"), "Show in file manager");
  EXPECT_NE(trLang("ja", "action.reveal"), trLang("en", "action.reveal"));
  // Keys without a Linux wording show the common text, not the Windows one.
  EXPECT_EQ(trForOS("en", "linux", "action.openPrivacy"), trForOS("en", "macos", "action.openPrivacy"));
}

// Without arguments the text comes back raw, so its "%s" stays visible. With at least one, the
// formatter runs, even over a key that stands in for a text that wasn't found.
TEST(TrForOSTest, FormatsOnlyWhenArgumentsAreGiven) {
  EXPECT_EQ(trLang("en", "dubbing.speed"), "Speed · %s");
  EXPECT_EQ(trLang("en", "dubbing.speed", "1.3x"), "Speed · 1.3x");
  // 31 is the length of the expected opening, so the advice after it may change freely.
  EXPECT_EQ(trLang("en", "localSTT.advice.low", 8).substr(0, 31), "This machine has 8 GB of memory");
  EXPECT_EQ(trLang("en", "settings.version", 3), "Version %!s(int=3)");
  EXPECT_EQ(trLang("en", "no.such.key"), "no.such.key");
  EXPECT_EQ(trLang("en", "no.such.key", "x"), "no.such.key%!(EXTRA string=x)");
}

}  // namespace
}  // namespace quorlex::appui
