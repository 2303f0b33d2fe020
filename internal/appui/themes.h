// The 14 colour themes and the palette every window draws from.
//
// Each view pass of each window starts with applyThemeFor, which picks the
// theme for that window (the appearance shown, the window's light or dark
// look, whether a backdrop is in force), stores its palette as the current
// palette and installs the matching toolkit theme record. Views read
// currentPalette() during their own pass only.
//
// Threading: UI thread only (view passes, syncAppearanceFor).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/platform/gui/color.h"
#include "internal/platform/gui/host.h"
#include "internal/platform/gui/theme.h"
#include "internal/platform/gui/view.h"

namespace quorlex::appui {

using platform::gui::Color;

struct themePalette {
  bool Dark = false;
  Color Background;
  Color Panel;
  Color Surface;
  Color Hover;
  Color Border;
  Color Text;
  Color Muted;
  Color Accent;
  Color AccentSoft;
  Color OnAccent;
  Color Danger;
  Color DangerSoft;
  Color Success;
  Color Warning;
  bool operator==(const themePalette&) const = default;
};

// One row of the theme table; colours are "#rrggbb".
struct themeDef {
  std::string_view ID;    // stored in the configuration
  std::string_view Name;  // shown as is in every language
  bool Dark;
  std::string_view Background, Panel, Surface, Hover, Border, Text, Muted, Accent, Danger, Success, Warning;

  // The derived colour set; translucent thins the large areas for a window
  // with a backdrop.
  themePalette palette(bool translucent) const;
};

// Six light themes, then eight dark ones; row 0 ("paper") is the last
// fallback of every lookup.
extern const std::array<themeDef, 14> themeTable;

// The first row with the ID, else the first with the fallback ID, else row 0.
const themeDef& themeByID(std::string_view id, std::string_view fallback);
// The theme for a window that currently looks dark or light.
const themeDef& activeTheme(const config::Appearance& a, bool dark);

// Colour arithmetic in single precision, as the palette is specified.
Color scaleAlpha(Color c, float k);
Color mixColor(Color x, Color y, float t);
// WCAG 2.0 relative luminance and contrast ratio; alpha plays no part.
double luminance(Color c);
double contrast(Color a, Color b);
// "#111111" or "#ffffff", whichever reads better on c (a tie gives white).
Color textOn(Color c);

// The native background of a window: "#rrggbb", or "light-dark(a, b)" when
// the system decides.
std::string windowBackground(const config::Appearance& a);
// "system", "dark" or "light", for the framework's theme source.
std::string themeSource(const config::Appearance& a);
std::string_view windowMaterial(bool translucent);
std::string_view floaterMaterial(bool translucent);

// The toolkit theme record built from a palette.
platform::gui::Theme uiTheme(const themePalette& p);

// The palette of the window being drawn ("nord", opaque, before any pass).
themePalette& currentPalette();

// The start of a view pass: picks the theme for this window and pass,
// stores its palette in currentPalette() and installs the record.
void applyThemeFor(platform::gui::ViewContext& ctx, const config::Appearance& shown);

// The windows whose looks follow the appearance; any may be missing. The
// subtitle strip is not among them: it has its own look.
struct appearanceWindows {
  platform::gui::Window* Main = nullptr;
  platform::gui::Window* Settings = nullptr;
  platform::gui::Window* Floater = nullptr;
};

// Pushes a changed appearance to the framework and the native windows:
// nothing when a equals shown; otherwise shown becomes a and, once the main
// window exists, the theme source, backgrounds and backdrops are set and the
// windows redrawn.
void syncAppearanceFor(platform::gui::Host& host, config::Appearance& shown, const config::Appearance& a,
                       const appearanceWindows& windows);

}  // namespace quorlex::appui
