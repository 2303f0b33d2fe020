/*
 * Pins down the theme table and what is derived from it: palettes, contrast colours, the toolkit
 * theme, and the strings that windows are given. The tests follow the path of a setting, from an
 * appearance record to a theme, to an opaque or translucent palette, to the installed theme, and
 * at last to calls on open windows. The view tests rely on applyThemeFor storing its result in the
 * shared current palette. The window tests use a fake host whose windows record their calls, so
 * that the order and the absence of calls can be checked.
 */
#include "internal/appui/themes.h"

#include <gtest/gtest.h>

#include "internal/platform/gui/fake_host.h"
#include "internal/platform/gui/probe.h"

namespace quorlex::appui {
namespace {
namespace gui = platform::gui;

// Unwraps without a check, so it is meant for literals and table entries that are known to parse.
Color rgb(std::string_view hex) { return gui::ParseHexColor(hex).value(); }

// The theme name counts on its own while follow is false; the dark name comes into play once
// follow is true and the system is dark.
config::Appearance appearance(std::string theme, std::string dark, bool follow, bool translucent = false) {
  return config::Appearance{std::move(theme), std::move(dark), follow, translucent};
}

TEST(ThemeTableTest, ParsesAndDerivesTheOnAccentColumn) {
  // Listed in table order and compared by index, so adding or moving a theme means changing this
  // list too. The six light themes come first, and the test takes every entry from index 6 on as
  // dark.
  const std::pair<std::string_view, std::string_view> onAccent[] = {
      {"paper", "#ffffff"},          {"nord-light", "#111111"},      {"catppuccin-latte", "#ffffff"},
      {"rose-pine-dawn", "#ffffff"}, {"solarized-light", "#111111"}, {"one-light", "#111111"},
      {"nord", "#111111"},           {"tokyo-night", "#111111"},     {"catppuccin-mocha", "#111111"},
      {"rose-pine-moon", "#111111"}, {"gruvbox-dark", "#111111"},    {"solarized-dark", "#111111"},
      {"one-dark", "#111111"},       {"ember", "#111111"},
  };
  // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(themeTable.size(), std::size(onAccent));
  for (size_t i = 0; i < themeTable.size(); ++i) {
    const themeDef& t = themeTable[i];
    EXPECT_EQ(t.ID, onAccent[i].first);
    EXPECT_EQ(t.Dark, i >= 6) << t.ID;
    for (auto c : {t.Background, t.Panel, t.Surface, t.Hover, t.Border, t.Text, t.Muted, t.Accent, t.Danger,
                   t.Success, t.Warning}) {
      EXPECT_TRUE(gui::ParseHexColor(c).has_value()) << t.ID << " " << c;
    }
    EXPECT_EQ(gui::HexColor(t.palette(false).OnAccent), onAccent[i].second) << t.ID;
    // Translucency thins areas but must leave the text colour on an accent unchanged.
    EXPECT_EQ(t.palette(true).OnAccent, t.palette(false).OnAccent) << t.ID;
  }
}

TEST(ThemeTableTest, AlphaScalingInSinglePrecision) {
  // The alpha is 255 * k, rounded and held within 0 to 255: 0.07 gives 17.85 and so 18, while 2.5
  // ends at 255. The 0.70 row depends on float arithmetic: the product rounds to exactly 178.5 and
  // goes up to 179, where double arithmetic would stay just below the half and give 178.
  const std::pair<float, int> cases[] = {{0.07f, 18},  {0.11f, 28},  {0.12f, 31},  {0.14f, 36},
                                         {0.16f, 41},  {0.28f, 71},  {0.45f, 115}, {0.58f, 148},
                                         {0.66f, 168}, {0.70f, 179}, {0.80f, 204}, {0.86f, 219},
                                         {0.0f, 0},    {-1.0f, 0},   {1.0f, 255},  {2.5f, 255}};
  for (auto [k, want] : cases) {
    Color c = scaleAlpha(rgb("#3f6fa6"), k);
    EXPECT_EQ(c.A, want) << k;
    EXPECT_EQ((Color{c.R, c.G, c.B, 255}), rgb("#3f6fa6"));
  }
  // The factor scales the alpha that is already there instead of replacing it: 128 * 0.5 is 64.
  EXPECT_EQ(scaleAlpha(Color::RGBA(1, 2, 3, 128), 0.5f).A, 64);
}

TEST(ThemeTableTest, TranslucentPaletteThinsTheLargeAreas) {
  // Dark themes are thinned more than light ones. The numbers are factors of 255: 0.80 gives 204
  // and 0.58 gives 148 for dark, 0.86 gives 219 and 0.66 gives 168 for light.
  struct Case {
    const char* id;
    int background, panel;
  } cases[] = {{"nord", 204, 148}, {"tokyo-night", 204, 148}, {"paper", 219, 168}, {"one-light", 219, 168}};
  for (const auto& c : cases) {
    const themeDef& t = themeByID(c.id, "");
    themePalette opaque = t.palette(false), glass = t.palette(true);
    EXPECT_EQ(opaque.Background, rgb(t.Background)) << c.id;
    EXPECT_EQ(opaque.Surface, rgb(t.Surface)) << c.id;
    EXPECT_EQ(opaque.AccentSoft, scaleAlpha(rgb(t.Accent), 0.16f)) << c.id;
    EXPECT_EQ(opaque.AccentSoft.A, 41);
    EXPECT_EQ(opaque.DangerSoft.A, 36);
    EXPECT_EQ(glass.Background.A, c.background) << c.id;
    EXPECT_EQ(glass.Panel.A, c.panel) << c.id;
    const Color text = rgb(t.Text);
    // In the translucent palette, surface, hover and border are the text colour at a low alpha,
    // not the table's own colours. The alphas 18, 28 and 31 match factors of 0.07, 0.11 and 0.12.
    EXPECT_EQ(glass.Surface, (Color{text.R, text.G, text.B, 18})) << c.id;
    EXPECT_EQ(glass.Hover, (Color{text.R, text.G, text.B, 28})) << c.id;
    EXPECT_EQ(glass.Border, (Color{text.R, text.G, text.B, 31})) << c.id;
    EXPECT_EQ(glass.Accent, opaque.Accent) << c.id;
    EXPECT_EQ(glass.Text, opaque.Text) << c.id;
  }
}

TEST(ThemeTableTest, LuminanceAndContrastAreWCAG) {
  EXPECT_DOUBLE_EQ(luminance(rgb("#ffffff")), 1.0);
  EXPECT_DOUBLE_EQ(luminance(rgb("#000000")), 0.0);
  // The ratio is (lighter + 0.05) / (darker + 0.05), here 1.05 / 0.05 = 21. Swapping the arguments
  // must not change it, so both orders are checked.
  EXPECT_DOUBLE_EQ(contrast(rgb("#000000"), rgb("#ffffff")), 21.0);
  EXPECT_DOUBLE_EQ(contrast(rgb("#ffffff"), rgb("#000000")), 21.0);
  EXPECT_NEAR(luminance(rgb("#808080")), 0.2158605, 1e-6);
  EXPECT_EQ(textOn(Color::RGBA(0x11, 0x11, 0x11, 0)), rgb("#ffffff"));  // alpha plays no part
}

TEST(ThemeChoiceTest, LookupsBackgroundsAndSources) {
  // lightShows and darkShows are the themes expected while the system is light or dark. An unknown
  // name turns into paper in the first slot and nord in the dark slot, and names are matched by
  // case, so "Nord" and "Ember" count as unknown. Nothing forces a light theme into the first
  // slot: gruvbox-dark may stand there.
  struct Case {
    config::Appearance a;
    const char* lightShows;
    const char* darkShows;
    const char* background;
    const char* source;
  } cases[] = {
      {appearance("no-such", "nord", false), "paper", "paper", "#f7f5f0", "light"},
      {appearance("solarized-light", "tokyo-night", true), "solarized-light", "tokyo-night",
       "light-dark(#fdf6e3, #1a1b26)", "system"},
      {appearance("paper", "no-such", true), "paper", "nord", "light-dark(#f7f5f0, #2e3440)", "system"},
      {appearance("ember", "nord", false), "ember", "ember", "#1d1c1a", "dark"},
      {appearance("gruvbox-dark", "one-dark", true), "gruvbox-dark", "one-dark", "light-dark(#282828, #282c34)",
       "system"},
      {appearance("Nord", "Ember", true), "paper", "nord", "light-dark(#f7f5f0, #2e3440)", "system"},
      {appearance("one-light", "paper", true), "one-light", "paper", "light-dark(#fafafa, #f7f5f0)", "system"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activeTheme(c.a, false).ID, c.lightShows) << c.a.Theme << "/" << c.a.DarkTheme;
    EXPECT_EQ(activeTheme(c.a, true).ID, c.darkShows) << c.a.Theme << "/" << c.a.DarkTheme;
    EXPECT_EQ(windowBackground(c.a), c.background) << c.a.Theme << "/" << c.a.DarkTheme;
    EXPECT_EQ(themeSource(c.a), c.source) << c.a.Theme << "/" << c.a.DarkTheme;
    // The toolkit has to accept these strings too, so they are run through its own parsers as well
    // as compared.
    EXPECT_TRUE(gui::ParseBackground(windowBackground(c.a)).has_value());
    EXPECT_TRUE(gui::ParseThemeSource(themeSource(c.a)).has_value());
  }
  // With neither name known, paper is the last resort. The next line shows that names are not
  // trimmed: " nord" does not match, so the second argument is used.
  EXPECT_EQ(themeByID("", "").ID, "paper");
  EXPECT_EQ(themeByID(" nord", "ember").ID, "ember");
  EXPECT_EQ(windowMaterial(true), "under-window");
  EXPECT_EQ(windowMaterial(false), "");
  EXPECT_EQ(floaterMaterial(true), "hud");
  EXPECT_EQ(floaterMaterial(false), "");
}

TEST(UIThemeTest, BuildsTheToolkitRecordFromThePalette) {
  for (bool dark : {false, true}) {
    const themePalette p = themeByID(dark ? "nord" : "paper", "").palette(false);
    const gui::Theme t = uiTheme(p);
    // Sizes and timings that the palette has no say in must be taken over from the stock theme of
    // the same darkness.
    const gui::Theme& stock = dark ? gui::StockDarkTheme() : gui::StockLightTheme();
    EXPECT_EQ(t.Dark, dark);
    EXPECT_EQ(t.Background, p.Background);
    EXPECT_EQ(t.SurfaceHovered, p.Hover);
    EXPECT_EQ(t.SurfacePressed, p.Hover);
    EXPECT_EQ(t.MutedText, p.Muted);
    // Hovering moves the accent toward the text colour and pressing moves it toward the
    // background, so the two states differ in both light and dark themes.
    EXPECT_EQ(t.AccentHovered, mixColor(p.Accent, p.Text, 0.12f));
    EXPECT_EQ(t.AccentPressed, mixColor(p.Accent, p.Background, 0.18f));
    EXPECT_EQ(t.AccentInactive, p.Accent);
    EXPECT_EQ(t.OnInverse, p.Background);
    // These are alphas scaled from opaque colours: 0.28 * 255 gives 71, 0.70 gives 179 and 0.45
    // gives 115.
    EXPECT_EQ(t.Selection.A, 71);
    EXPECT_EQ(t.FocusRing.A, 179);
    EXPECT_EQ(t.Scrollbar.A, 115);
    EXPECT_EQ(t.CornerRadius, 7);
    EXPECT_EQ(t.FontSize, 13.5f);
    EXPECT_EQ(t.ScrollbarWidth, stock.ScrollbarWidth);
    EXPECT_EQ(t.TooltipDelay, stock.TooltipDelay);
    EXPECT_EQ(t.DisabledOpacity, stock.DisabledOpacity);
  }
  // Paper's accent #3f6fa6 mixed 12 % toward its text #2f2d29.
  EXPECT_EQ(mixColor(rgb("#3f6fa6"), rgb("#2f2d29"), 0.12f), Color::RGBA(0x3d, 0x67, 0x97, 255));
}

TEST(ApplyThemeTest, EachPassPicksThePaletteOfItsWindow) {
  // The palette is translucent only if the setting asks for it, the window has a backdrop and the
  // system does not ask for less transparency. Each of the three is switched off once on its own.
  // The window's darkness picks the theme, except in the last row, which does not follow the
  // system.
  struct Case {
    config::Appearance a;
    bool dark, backdrop, reduce;
    const char* theme;
    bool translucent;
  } cases[] = {
      {appearance("paper", "tokyo-night", true, true), true, true, false, "tokyo-night", true},
      {appearance("paper", "tokyo-night", true, true), false, true, false, "paper", true},
      {appearance("paper", "tokyo-night", true, true), true, false, false, "tokyo-night", false},  // no backdrop
      {appearance("paper", "tokyo-night", true, true), true, true, true, "tokyo-night", false},   // less transparency
      {appearance("paper", "tokyo-night", true, false), true, true, false, "tokyo-night", false},
      {appearance("ember", "nord", false, true), false, true, false, "ember", true},
  };
  for (const auto& c : cases) {
    gui::ProbeOptions o;
    o.Dark = c.dark;
    o.Backdrop = c.backdrop;
    o.ReduceTransparency = c.reduce;
    auto probe = gui::Probe::New([&](gui::ViewContext& ctx) { applyThemeFor(ctx, c.a); ctx.Text("x"); }, o);
    ASSERT_TRUE(probe.has_value()) << probe.error().message();
    (*probe)->Pass();
    const themePalette want = themeByID(c.theme, "").palette(c.translucent);
    EXPECT_EQ(currentPalette(), want) << c.theme << " dark=" << c.dark << " backdrop=" << c.backdrop;
    EXPECT_EQ((*probe)->InstalledTheme(), uiTheme(want)) << c.theme;
  }
}

// A host with four open windows. The subtitles window is not handed to syncAppearanceFor in these
// tests, so any call or redraw it records would be a stray one.
struct SyncFixture {
  // Declared before the windows because members are initialised in this order and open() needs the
  // host.
  gui::FakeHost host;
  std::shared_ptr<gui::FakeWindow> main, settings, floater, subtitles;

  std::shared_ptr<gui::FakeWindow> open(std::string title) {
    gui::WindowOptions o;
    o.Title = std::move(title);
    auto w = host.NewWindow(std::move(o));
    EXPECT_TRUE(w.has_value());
    return std::static_pointer_cast<gui::FakeWindow>(*w);
  }
  SyncFixture()
      : main(open("main")), settings(open("settings")), floater(open("floater")), subtitles(open("subtitles")) {}
};

TEST(SyncAppearanceTest, TouchesTheNamedWindowsOnlyOnAChange) {
  SyncFixture f;
  config::Appearance shown = appearance("paper", "nord", true, true);
  const appearanceWindows all{f.main.get(), f.settings.get(), f.floater.get()};

  // Old and new are the same record, so no window may be called or redrawn, and even a redundant
  // redraw would fail here.
  syncAppearanceFor(f.host, shown, shown, all);
  for (auto& w : {f.main, f.settings, f.floater, f.subtitles}) {
    EXPECT_TRUE(w->Calls().empty());
    EXPECT_EQ(w->Redraws(), 0);
  }

  const config::Appearance ember = appearance("ember", "nord", false, false);
  syncAppearanceFor(f.host, shown, ember, all);
  // The call stores the new appearance in shown, and the next comparison is made against that.
  EXPECT_EQ(shown, ember);
  EXPECT_EQ(f.host.GetThemeSource(), gui::ThemeSource::Dark);
  // The background has to be set before the backdrop, since the lists are compared in order. The
  // floater gets a backdrop but no background.
  const std::vector<std::string> windowCalls = {"SetBackground #1d1c1a", "SetBackdrop "};
  EXPECT_EQ(f.main->Calls(), windowCalls);
  EXPECT_EQ(f.settings->Calls(), windowCalls);
  EXPECT_EQ(f.floater->Calls(), std::vector<std::string>{"SetBackdrop "});
  EXPECT_TRUE(f.subtitles->Calls().empty());
  for (auto& w : {f.main, f.settings, f.floater}) EXPECT_EQ(w->Redraws(), 1);
  EXPECT_EQ(f.subtitles->Redraws(), 0);

  // The same appearance again: nothing more.
  syncAppearanceFor(f.host, shown, ember, all);
  EXPECT_EQ(f.main->Calls().size(), 2u);
  EXPECT_EQ(f.main->Redraws(), 1);

  // Back to following the system, translucent; the settings window closed.
  syncAppearanceFor(f.host, shown, appearance("solarized-light", "tokyo-night", true, true),
                    {f.main.get(), nullptr, f.floater.get()});
  EXPECT_EQ(f.host.GetThemeSource(), gui::ThemeSource::System);
  EXPECT_EQ(f.main->Calls().back(), "SetBackdrop under-window");
  // The first change left two calls, at 0 and 1, so index 2 is the first call of this change.
  EXPECT_EQ(f.main->Calls()[2], "SetBackground light-dark(#fdf6e3, #1a1b26)");
  // A null window pointer stands for a closed window and is passed over, so the count stays at the
  // two earlier calls.
  EXPECT_EQ(f.settings->Calls().size(), 2u);
  EXPECT_EQ(f.floater->Calls().back(), "SetBackdrop hud");
}

TEST(SyncAppearanceTest, BeforeTheMainWindowOnlyRemembers) {
  SyncFixture f;
  // Set to a value that ember would change to Dark, so that a premature update would show.
  f.host.SetThemeSource(gui::ThemeSource::Light);
  config::Appearance shown = appearance("paper", "nord", true, true);
  const config::Appearance ember = appearance("ember", "nord", false, false);
  // A null main window holds back the other windows and the theme source too, even though settings
  // and floater are given. Only shown is updated.
  syncAppearanceFor(f.host, shown, ember, {nullptr, f.settings.get(), f.floater.get()});
  EXPECT_EQ(shown, ember);
  EXPECT_EQ(f.host.GetThemeSource(), gui::ThemeSource::Light);
  EXPECT_TRUE(f.settings->Calls().empty());
  EXPECT_TRUE(f.floater->Calls().empty());
}

}  // namespace
}  // namespace quorlex::appui
