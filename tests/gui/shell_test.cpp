// The shell's environment, window options, backgrounds and the window state file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/base/files.h"
#include "internal/platform/gui/color.h"
#include "internal/platform/gui/fonts.h"
#include "internal/platform/gui/host.h"
#include "internal/platform/gui/shell.h"
#include "internal/platform/gui/theme.h"
#include "internal/platform/gui/window_state.h"
#include "tests/support/temp_dir.h"

namespace quorlex::platform::gui {
namespace {

// Stands in for the process environment, so the tests neither read nor change the real one. The
// map is captured by value because the lookup outlives the argument. A name that is not in the map
// gives nullopt, which keeps unset apart from set.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The cases fix the precedence and the clean-up. LC_ALL beats LC_MESSAGES, which beats LANG, and a
// colon list in LANGUAGE keeps its order. The encoding after the dot and the modifier after the @
// are dropped and the underscore becomes a hyphen, so sr_RS@latin gives sr-RS. C and POSIX name no
// language and give an empty list.
TEST(ShellTest, PreferredLanguagesComeFromTheLocaleVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
      {{{"LANGUAGE", "ja_JP:en_US"}, {"LANG", "en_US.UTF-8"}}, {"ja-JP", "en-US"}},
      {{{"LC_ALL", "ko_KR.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, {"ko-KR"}},
      {{{"LC_MESSAGES", "zh_TW.Big5"}, {"LANG", "C.UTF-8"}}, {"zh-TW"}},
      {{{"LANG", "C"}}, {}},
      {{{"LANG", "POSIX"}, {"LANGUAGE", ""}}, {}},
      {{{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
      {{{"LC_ALL", ""}, {"LANG", "en_GB.UTF-8"}}, {"en-GB"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The failure message shows the value of the first variable in key order; the check for an
    // empty map keeps begin() from being dereferenced when there is none.
    EXPECT_EQ(PreferredLanguagesFrom(Env(c.env)), c.want) << (c.env.empty() ? "" : c.env.begin()->second);
  }
}

TEST(ShellTest, UserDataFolderIsQuorlexInTheConfigHome) {
  EXPECT_EQ(*UserDataDirFrom(Env({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}})), "/x/cfg/Quorlex");
  // A relative XDG_CONFIG_HOME is ignored as if it were unset, and the folder falls back to
  // .config under HOME. With neither variable there is no folder to name and the call fails.
  EXPECT_EQ(*UserDataDirFrom(Env({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}})), "/home/u/.config/Quorlex");
  EXPECT_EQ(*UserDataDirFrom(Env({{"HOME", "/home/u"}})), "/home/u/.config/Quorlex");
  EXPECT_FALSE(UserDataDirFrom(Env({})));
  EXPECT_FALSE(AppVersion().empty());
  auto res = ProgramResourcesDir();
  ASSERT_TRUE(res);
  EXPECT_EQ(*res, std::string(QUORLEX_BIN_DIR));
}

// Each case edits one field of fresh default options, so the message can be tied to that field.
// The limits differ: Size rejects 0, while MinSize is tested with -1 and its message allows zero.
TEST(ShellTest, WindowOptionsAreCheckedFieldByField) {
  struct Case {
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*edit)(WindowOptions&);
    const char* want;  // "" = valid
  };
  const Case cases[] = {
      {[](WindowOptions&) {}, ""},
      {[](WindowOptions& o) { o.Background = "light-dark(#ffffff, #000000)"; }, ""},
      {[](WindowOptions& o) { o.Backdrop = "under-window"; }, ""},
      {[](WindowOptions& o) { o.Size = {0, 100}; }, "window options: Size: width and height must be positive"},
      {[](WindowOptions& o) { o.MinSize = {-1, 0}; }, "window options: MinSize: width and height must not be negative"},
      {[](WindowOptions& o) { o.CornerRadius = -2; }, "window options: CornerRadius: must not be negative"},
      {[](WindowOptions& o) { o.Background = "red"; },
       "window options: Background: invalid background \"red\": invalid colour \"red\""},
      {[](WindowOptions& o) { o.Backdrop = "mica"; }, "window options: Backdrop: unknown material \"mica\""},
  };
  for (const Case& c : cases) {
    WindowOptions o;
    c.edit(o);
    auto r = ValidateWindowOptions(o);
    if (*c.want == 0) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      // ASSERT ends the whole test here, remaining cases included, because there is no error to
      // read after a success.
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

// For takes true for dark and false for light. Spaces around the function and its arguments are
// accepted, a single colour serves both appearances, and light-dark needs two valid colours.
TEST(ShellTest, BackgroundsResolveByAppearance) {
  auto pair = ParseBackground(" light-dark( #F7F5F0 , #1a1b26 ) ");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->For(false), Color::RGBA(0xf7, 0xf5, 0xf0));
  EXPECT_EQ(pair->For(true), Color::RGBA(0x1a, 0x1b, 0x26));
  auto one = ParseBackground("#102030");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->For(true), one->For(false));
  EXPECT_EQ(ParseBackground("")->For(false).A, 0);
  EXPECT_FALSE(ParseBackground("light-dark(#ffffff)"));
  EXPECT_FALSE(ParseBackground("light-dark(#ffffff, #zz0000)"));
  // Eight digits carry alpha in the last pair. HexColor does not write it back, so alpha 0x10 is
  // lost on the next line and the two are not exact inverses.
  EXPECT_EQ(*ParseHexColor("#11223380"), Color::RGBA(0x11, 0x22, 0x33, 0x80));
  EXPECT_EQ(HexColor(Color::RGBA(0xab, 0x01, 0xff, 0x10)), "#ab01ff");
}

TEST(ShellTest, ThemeSourcesAndStockThemes) {
  for (ThemeSource s : {ThemeSource::System, ThemeSource::Light, ThemeSource::Dark}) {
    EXPECT_EQ(*ParseThemeSource(ThemeSourceName(s)), s);
  }
  EXPECT_FALSE(ParseThemeSource("auto"));
  EXPECT_TRUE(StockDarkTheme().Dark);
  EXPECT_FALSE(StockLightTheme().Dark);
}

// Script and region both select the traditional face, so zh-Hant and zh-TW give 3. A language
// outside the group, such as en, gets 2, the same as zh-Hans.
TEST(ShellTest, CJKFaceFollowsTheUILanguage) {
  EXPECT_EQ(CJKFaceForLanguage("ja"), 0);
  EXPECT_EQ(CJKFaceForLanguage("ko"), 1);
  EXPECT_EQ(CJKFaceForLanguage("zh-Hans"), 2);
  EXPECT_EQ(CJKFaceForLanguage("zh-Hant"), 3);
  EXPECT_EQ(CJKFaceForLanguage("zh-TW"), 3);
  EXPECT_EQ(CJKFaceForLanguage("en"), 2);
}

TEST(WindowStateTest, PositionsRoundTripAndDamageIsIgnored) {
  quorlex::testing::TempDir dir;
  // The "sub" folder does not exist yet, so Save has to create it.
  std::string path = base::JoinPath(dir.path(), "sub/window-state.json");
  {
    WindowStateStore s(path);
    ASSERT_TRUE(s.Load());  // missing is empty
    s.Set("main", {400, 180, 1120, 720});
    s.Set("floater-capsule", {1850, 18, 46, 78});
    ASSERT_TRUE(s.Save());
  }
  {
    WindowStateStore s(path);
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.Get("main"), (Rect{400, 180, 1120, 720}));
    EXPECT_EQ(s.Get("floater-capsule"), (Rect{1850, 18, 46, 78}));
    EXPECT_FALSE(s.Get("settings"));
  }
  // One bad entry costs only itself: the negative width drops "main", while "ok" from the same
  // file is still loaded.
  ASSERT_TRUE(base::WriteFile(path, "{\"main\": {\"x\": 1, \"y\": 2, \"width\": -5, \"height\": 3}, \"ok\": "
                                    "{\"x\": 1, \"y\": 2, \"width\": 5, \"height\": 3}}"));
  WindowStateStore s(path);
  ASSERT_TRUE(s.Load());
  EXPECT_FALSE(s.Get("main"));
  EXPECT_EQ(s.Get("ok"), (Rect{1, 2, 5, 3}));
  ASSERT_TRUE(base::WriteFile(path, "not json"));
  // The store still holds "ok" from the previous load. A failed load must report the failure and
  // also forget the old entries.
  EXPECT_FALSE(s.Load());
  EXPECT_FALSE(s.Get("ok"));
}

// The size is raised to the minimum and the position is pulled inside the work area. A window
// saved at x 3000 with width 1120 moves to 1920 - 1120 = 800 and keeps its y; negative positions
// become 0. The last case grows from 100 by 100 to 860 by 540 without moving, as it still fits.
TEST(WindowStateTest, SavedPlacesComeBackOnScreen) {
  Rect wa{0, 0, 1920, 1050};
  EXPECT_EQ(PlaceOnScreen({400, 180, 1120, 720}, wa, {860, 540}), (Rect{400, 180, 1120, 720}));
  EXPECT_EQ(PlaceOnScreen({3000, 180, 1120, 720}, wa, {}), (Rect{800, 180, 1120, 720}));
  EXPECT_EQ(PlaceOnScreen({-2000, -900, 500, 400}, wa, {}), (Rect{0, 0, 500, 400}));
  EXPECT_EQ(PlaceOnScreen({10, 10, 100, 100}, wa, {860, 540}), (Rect{10, 10, 860, 540}));
}

}  // namespace
}  // namespace quorlex::platform::gui
