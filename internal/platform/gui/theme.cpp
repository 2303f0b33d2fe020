/*
 * Holds the two stock theme records and the mapping between source names and ThemeSource. The
 * light and dark records set only the colours and the Dark flag, so their sizes, delay and opacity
 * are the defaults of the Theme struct and agree in both.
 */
#include "internal/platform/gui/theme.h"

#include <fmt/format.h>

namespace quorlex::platform::gui {
namespace {

constexpr Color C(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return Color::RGBA(r, g, b, a); }

Theme MakeLight() {
  Theme t;
  t.Dark = false;
  t.Background = C(0xf7, 0xf7, 0xf8);
  t.Surface = C(0xff, 0xff, 0xff);
  t.SurfaceHovered = C(0xee, 0xef, 0xf1);
  t.SurfacePressed = C(0xe2, 0xe4, 0xe7);
  t.Border = C(0xd9, 0xdc, 0xe0);
  t.Text = C(0x1d, 0x1f, 0x23);
  t.MutedText = C(0x6b, 0x70, 0x78);
  t.Accent = C(0x25, 0x63, 0xeb);
  t.AccentHovered = C(0x1d, 0x55, 0xd6);
  t.AccentPressed = C(0x19, 0x4b, 0xbd);
  t.OnAccent = C(0xff, 0xff, 0xff);
  t.AccentInactive = C(0x93, 0xb1, 0xf5);
  t.Danger = C(0xdc, 0x26, 0x26);
  t.Warning = C(0xd9, 0x77, 0x06);
  t.Success = C(0x16, 0xa3, 0x4a);
  // The accent colour at alpha 0x47, 71 of 255 or about 28 percent, so what lies beneath shows
  // through.
  t.Selection = C(0x25, 0x63, 0xeb, 0x47);
  t.FocusRing = C(0x25, 0x63, 0xeb, 0xb3);
  // The Text and Background colours swapped, as in the dark record.
  t.Inverse = C(0x1d, 0x1f, 0x23);
  t.OnInverse = C(0xf7, 0xf7, 0xf8);
  t.Scrollbar = C(0x6b, 0x70, 0x78, 0x73);
  return t;
}

Theme MakeDark() {
  Theme t;
  t.Dark = true;
  t.Background = C(0x1c, 0x1d, 0x21);
  t.Surface = C(0x26, 0x28, 0x2d);
  t.SurfaceHovered = C(0x30, 0x33, 0x39);
  t.SurfacePressed = C(0x3a, 0x3d, 0x44);
  t.Border = C(0x3a, 0x3d, 0x44);
  t.Text = C(0xe8, 0xe9, 0xec);
  t.MutedText = C(0x9a, 0x9f, 0xa8);
  t.Accent = C(0x4f, 0x8c, 0xff);
  // Here hovering lightens the accent, while in the light record it darkens it; pressing darkens
  // it in both.
  t.AccentHovered = C(0x66, 0x9c, 0xff);
  t.AccentPressed = C(0x3f, 0x75, 0xd9);
  t.OnAccent = C(0xff, 0xff, 0xff);
  t.AccentInactive = C(0x35, 0x55, 0x8f);
  t.Danger = C(0xf8, 0x71, 0x71);
  t.Warning = C(0xfb, 0xbf, 0x24);
  t.Success = C(0x4a, 0xde, 0x80);
  t.Selection = C(0x4f, 0x8c, 0xff, 0x47);
  t.FocusRing = C(0x4f, 0x8c, 0xff, 0xb3);
  t.Inverse = C(0xe8, 0xe9, 0xec);
  t.OnInverse = C(0x1c, 0x1d, 0x21);
  t.Scrollbar = C(0x9a, 0x9f, 0xa8, 0x73);
  return t;
}

}  // namespace

// Built on the first call and kept until the program exits, so callers may hold on to the
// reference.
const Theme& StockLightTheme() {
  static const Theme theme = MakeLight();
  return theme;
}

const Theme& StockDarkTheme() {
  static const Theme theme = MakeDark();
  return theme;
}

// Matches exactly, so "Dark" with a capital is an error and not a default.
base::Result<ThemeSource> ParseThemeSource(std::string_view name) {
  if (name == "system") return ThemeSource::System;
  if (name == "light") return ThemeSource::Light;
  if (name == "dark") return ThemeSource::Dark;
  return base::Fail(fmt::format("unknown theme source \"{}\"", name));
}

std::string_view ThemeSourceName(ThemeSource source) {
  switch (source) {
    case ThemeSource::Light: return "light";
    case ThemeSource::Dark: return "dark";
    // Leaves the switch for the shared return, which also covers a value outside the enum.
    case ThemeSource::System: break;
  }
  return "system";
}

}  // namespace quorlex::platform::gui
