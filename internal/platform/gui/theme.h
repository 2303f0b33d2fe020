// The toolkit's theme record and the application's theme source.
//
// A view installs a theme record for its pass with ViewContext::SetTheme; the
// record gives the defaults of every element of that pass (text colour and
// size, button looks, tooltips, selection). Each pass starts from the stock
// record of the window's current appearance (ViewContext::DefaultTheme).
#pragma once

#include <chrono>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/gui/color.h"

namespace quorlex::platform::gui {

struct Theme {
  bool Dark = false;
  Color Background;
  Color Surface;
  Color SurfaceHovered;
  Color SurfacePressed;
  Color Border;
  Color Text;
  Color MutedText;
  Color Accent;
  Color AccentHovered;
  Color AccentPressed;
  Color OnAccent;
  Color AccentInactive;
  Color Danger;
  Color Warning;
  Color Success;
  Color Selection;
  Color FocusRing;
  float FocusRingWidth = 2;
  float FocusRingOffset = 1;
  Color Inverse;    // tooltip background
  Color OnInverse;  // tooltip text
  Color Scrollbar;
  float CornerRadius = 6;
  float Spacing = 4;
  float FontSize = 13;
  // Kept from the stock records by views that build their own.
  float ScrollbarWidth = 8;
  std::chrono::milliseconds TooltipDelay{500};
  float DisabledOpacity = 0.45f;  // automatic dimming of disabled elements

  bool operator==(const Theme&) const = default;
};

const Theme& StockLightTheme();
const Theme& StockDarkTheme();

// Whether windows follow the system's light or dark appearance.
enum class ThemeSource { System, Light, Dark };

// "system", "light" or "dark".
base::Result<ThemeSource> ParseThemeSource(std::string_view name);
std::string_view ThemeSourceName(ThemeSource source);

}  // namespace quorlex::platform::gui
