/*
 * Turns the configured appearance into colours for views, toolkit and native windows. In a view
 * pass, applyThemeFor selects a table row through activeTheme, derives its palette, stores that in
 * currentPalette and converts it with uiTheme. Separately, syncAppearanceFor pushes changes to the
 * host and native windows, which take strings and materials instead of a palette. Both paths look
 * themes up through themeByID, so an unknown ID falls back in the same way.
 */
#include "internal/appui/themes.h"

#include <cmath>

#include <fmt/format.h>

namespace quorlex::appui {
namespace gui = platform::gui;

// The values are positional, and the eleven colours follow the order Background, Panel, Surface,
// Hover, Border, Text, Muted, Accent, Danger, Success, Warning. They are all string views, so two
// swapped colours still compile.
const std::array<themeDef, 14> themeTable = {{
    {"paper", "Paper", false, "#f7f5f0", "#f0ede6", "#e9e5dc", "#e0dbd0", "#dcd6ca", "#2f2d29", "#78736a", "#3f6fa6", "#b94a3f", "#4f8758", "#a8741f"},
    {"nord-light", "Nord Light", false, "#eceff4", "#e5e9f0", "#dfe4ec", "#d8dee9", "#d2d8e3", "#2e3440", "#5c6576", "#5e81ac", "#bf616a", "#6f8f57", "#b08a3a"},
    {"catppuccin-latte", "Catppuccin Latte", false, "#eff1f5", "#e6e9ef", "#dce0e8", "#ccd0da", "#ccd0da", "#4c4f69", "#6c6f85", "#1e66f5", "#d20f39", "#40a02b", "#df8e1d"},
    {"rose-pine-dawn", "Rosé Pine Dawn", false, "#faf4ed", "#f4ede8", "#f2e9e1", "#e9e0d8", "#dfdad9", "#575279", "#797593", "#286983", "#b4637a", "#56949f", "#ea9d34"},
    {"solarized-light", "Solarized Light", false, "#fdf6e3", "#f6efd9", "#eee8d5", "#e6dfc9", "#e2dbc5", "#586e75", "#839496", "#268bd2", "#dc322f", "#859900", "#b58900"},
    {"one-light", "One Light", false, "#fafafa", "#f2f2f3", "#eaeaeb", "#e2e2e3", "#dbdbdc", "#383a42", "#696c77", "#4078f2", "#e45649", "#50a14f", "#c18401"},
    {"nord", "Nord", true, "#2e3440", "#2a2f3a", "#3b4252", "#434c5e", "#3b4252", "#d8dee9", "#8e97a8", "#88c0d0", "#bf616a", "#a3be8c", "#ebcb8b"},
    {"tokyo-night", "Tokyo Night", true, "#1a1b26", "#16161e", "#24283b", "#292e42", "#292e42", "#c0caf5", "#7f88b0", "#7aa2f7", "#f7768e", "#9ece6a", "#e0af68"},
    {"catppuccin-mocha", "Catppuccin Mocha", true, "#1e1e2e", "#181825", "#313244", "#45475a", "#313244", "#cdd6f4", "#9399b2", "#89b4fa", "#f38ba8", "#a6e3a1", "#f9e2af"},
    {"rose-pine-moon", "Rosé Pine Moon", true, "#232136", "#1f1d30", "#2a273f", "#393552", "#393552", "#e0def4", "#908caa", "#c4a7e7", "#eb6f92", "#9ccfd8", "#f6c177"},
    {"gruvbox-dark", "Gruvbox Dark", true, "#282828", "#232323", "#3c3836", "#504945", "#3c3836", "#ebdbb2", "#a89984", "#83a598", "#fb4934", "#b8bb26", "#fabd2f"},
    {"solarized-dark", "Solarized Dark", true, "#002b36", "#00252f", "#073642", "#0d4250", "#073642", "#93a1a1", "#6c8186", "#268bd2", "#dc322f", "#859900", "#b58900"},
    {"one-dark", "One Dark", true, "#282c34", "#21252b", "#2f343e", "#3a404b", "#353b45", "#abb2bf", "#7f848e", "#61afef", "#e06c75", "#98c379", "#e5c07b"},
    {"ember", "Ember", true, "#1d1c1a", "#1a1917", "#282623", "#312e2a", "#33302c", "#ddd7cf", "#958e85", "#d9825f", "#e0726a", "#86b98f", "#d8ad63"},
}};

namespace {

// The table is checked by the tests; a colour that did not parse would show
// as transparent rather than stop a window.
Color hex(std::string_view s) { return gui::ParseHexColor(s).value_or(Color{}); }

// Undoes the sRGB curve, which is a straight line near black and a power above it. Byte 10 is
// 0.0392 and takes the line; byte 11 is 0.0431 and takes the power.
double linear(uint8_t byte) {
  double v = byte / 255.0;
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Adding 0.5 rounds to nearest, as the cast truncates: 100 and 200 at t = 0.12 give 112. Keep t
// within 0 to 1, or the result may not fit a byte.
uint8_t mixChannel(uint8_t x, uint8_t y, float t) {
  return static_cast<uint8_t>(static_cast<float>(x) * (1 - t) + static_cast<float>(y) * t + 0.5f);
}

}  // namespace

// Multiplies the alpha the colour already has, so repeated calls compound. An opaque colour at k =
// 0.16 gets 40.8, rounded to 41; results outside the range are clamped before the cast.
Color scaleAlpha(Color c, float k) {
  const float a = static_cast<float>(c.A) / 255.0f * k;
  if (a <= 0) {
    c.A = 0;
  } else if (a >= 1) {
    c.A = 255;
  } else {
    c.A = static_cast<uint8_t>(a * 255.0f + 0.5f);
  }
  return c;
}

Color mixColor(Color x, Color y, float t) {
  return {mixChannel(x.R, y.R, t), mixChannel(x.G, y.G, t), mixChannel(x.B, y.B, t), mixChannel(x.A, y.A, t)};
}

double luminance(Color c) { return 0.2126 * linear(c.R) + 0.7152 * linear(c.G) + 0.0722 * linear(c.B); }

double contrast(Color a, Color b) {
  double la = luminance(a), lb = luminance(b);
  // With the lighter colour on top the ratio is at least 1 and the argument order does not matter.
  // Black against white gives 1.05 / 0.05 = 21.
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

Color textOn(Color c) {
  const Color dark = Color::RGBA(0x11, 0x11, 0x11), white = Color::RGBA(0xff, 0xff, 0xff);
  // The accent of "paper", #3f6fa6, reaches about 5.2 against white and 3.6 against the dark
  // colour, so its text is white.
  return contrast(dark, c) > contrast(white, c) ? dark : white;
}

themePalette themeDef::palette(bool translucent) const {
  themePalette p;
  p.Dark = Dark;
  p.Background = hex(Background);
  p.Panel = hex(Panel);
  p.Surface = hex(Surface);
  p.Hover = hex(Hover);
  p.Border = hex(Border);
  p.Text = hex(Text);
  p.Muted = hex(Muted);
  p.Accent = hex(Accent);
  p.Danger = hex(Danger);
  p.Success = hex(Success);
  p.Warning = hex(Warning);
  p.AccentSoft = scaleAlpha(p.Accent, 0.16f);
  p.DangerSoft = scaleAlpha(p.Danger, 0.14f);
  p.OnAccent = textOn(p.Accent);
  // Surface, Hover and Border become thin tints of the text colour, replacing the theme's own
  // opaque values, so p.Text must be set by now. Background and Panel keep their colour and lose
  // alpha: a dark Background ends at 204 of 255.
  if (translucent) {
    p.Background = scaleAlpha(p.Background, Dark ? 0.80f : 0.86f);
    p.Panel = scaleAlpha(p.Panel, Dark ? 0.58f : 0.66f);
    p.Surface = scaleAlpha(p.Text, 0.07f);
    p.Hover = scaleAlpha(p.Text, 0.11f);
    p.Border = scaleAlpha(p.Text, 0.12f);
  }
  return p;
}

const themeDef& themeByID(std::string_view id, std::string_view fallback) {
  for (const auto& t : themeTable) {
    if (t.ID == id) return t;
  }
  for (const auto& t : themeTable) {
    if (t.ID == fallback) return t;
  }
  return themeTable[0];
}

const themeDef& activeTheme(const config::Appearance& a, bool dark) {
  // The window's dark look counts only with FollowSystem. Otherwise Theme applies to both looks,
  // and it may itself name a dark theme.
  if (a.FollowSystem && dark) return themeByID(a.DarkTheme, "nord");
  return themeByID(a.Theme, "paper");
}

std::string windowBackground(const config::Appearance& a) {
  const themeDef& light = themeByID(a.Theme, "paper");
  if (!a.FollowSystem) return std::string(light.Background);
  // FollowSystem is true here, so passing true yields the dark choice. With "paper" and "nord" the
  // result is "light-dark(#f7f5f0, #2e3440)".
  return fmt::format("light-dark({}, {})", light.Background, activeTheme(a, true).Background);
}

std::string themeSource(const config::Appearance& a) {
  if (a.FollowSystem) return "system";
  return themeByID(a.Theme, "paper").Dark ? "dark" : "light";
}

std::string_view windowMaterial(bool translucent) { return translucent ? "under-window" : ""; }
std::string_view floaterMaterial(bool translucent) { return translucent ? "hud" : ""; }

gui::Theme uiTheme(const themePalette& p) {
  // Starts from the stock record of the same lightness, so fields not assigned below keep values
  // that suit it.
  gui::Theme t = p.Dark ? gui::StockDarkTheme() : gui::StockLightTheme();
  t.Background = p.Background;
  t.Surface = p.Surface;
  t.SurfaceHovered = p.Hover;
  t.SurfacePressed = p.Hover;
  t.Border = p.Border;
  t.Text = p.Text;
  t.MutedText = p.Muted;
  t.Accent = p.Accent;
  t.AccentHovered = mixColor(p.Accent, p.Text, 0.12f);
  // mixColor blends alpha too, so with a translucent dark palette the pressed accent drops to
  // alpha 246.
  t.AccentPressed = mixColor(p.Accent, p.Background, 0.18f);
  t.OnAccent = p.OnAccent;
  t.AccentInactive = p.Accent;
  t.Danger = p.Danger;
  t.Warning = p.Warning;
  t.Success = p.Success;
  t.Selection = scaleAlpha(p.Accent, 0.28f);
  t.FocusRing = scaleAlpha(p.Accent, 0.70f);
  t.FocusRingWidth = 2;
  t.FocusRingOffset = 1;
  t.Inverse = p.Text;
  t.OnInverse = p.Background;
  t.Scrollbar = scaleAlpha(p.Muted, 0.45f);
  t.CornerRadius = 7;
  t.Spacing = 4;
  t.FontSize = 13.5f;
  return t;
}

// One object is shared by all windows and overwritten by applyThemeFor, so a reference kept beyond
// a pass shows another window's colours.
themePalette& currentPalette() {
  static themePalette p = themeByID("nord", "nord").palette(false);
  return p;
}

void applyThemeFor(gui::ViewContext& ctx, const config::Appearance& shown) {
  // The setting alone is not enough: without a backdrop in force, or when reduced transparency is
  // requested, the palette stays opaque.
  const bool translucent = shown.Translucent && ctx.BackdropInForce() && !ctx.ReduceTransparency();
  const bool dark = ctx.DefaultTheme().Dark;
  currentPalette() = activeTheme(shown, dark).palette(translucent);
  ctx.SetTheme(uiTheme(currentPalette()));
}

void syncAppearanceFor(gui::Host& host, config::Appearance& shown, const config::Appearance& a,
                       const appearanceWindows& windows) {
  if (a == shown) return;
  // Recorded before the check for the main window. A change that arrives earlier is thus only
  // remembered, and a later call with the same appearance returns at the comparison above.
  shown = a;
  if (!windows.Main) return;
  if (auto source = gui::ParseThemeSource(themeSource(a))) host.SetThemeSource(*source);
  const std::string bg = windowBackground(a);
  for (gui::Window* w : {windows.Main, windows.Settings}) {
    if (!w) continue;
    (void)w->SetBackground(bg);
    w->SetBackdrop(windowMaterial(a.Translucent));
    w->RequestRedraw();
  }
  // The floater gets a backdrop of its own material and no background colour.
  if (windows.Floater) {
    windows.Floater->SetBackdrop(floaterMaterial(a.Translucent));
    windows.Floater->RequestRedraw();
  }
}

}  // namespace quorlex::appui
