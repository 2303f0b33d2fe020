// Colours: 8-bit straight (not premultiplied) RGBA, and the window background
// strings "#rrggbb" and "light-dark(#light, #dark)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::platform::gui {

struct Color {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 0;  // 0 = fully transparent ("none")

  static constexpr Color RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return {r, g, b, a}; }
  bool Visible() const { return A != 0; }
  bool operator==(const Color&) const = default;
};

// "#rrggbb" (opaque) or "#rrggbbaa"; hex digits in either case.
base::Result<Color> ParseHexColor(std::string_view text);
// "#rrggbb", lower case, alpha dropped.
std::string HexColor(Color c);

// A window's native background: one colour, or a pair chosen by the
// window's current light or dark appearance.
struct BackgroundColor {
  Color Light;
  Color Dark;

  Color For(bool dark) const { return dark ? Dark : Light; }
  bool operator==(const BackgroundColor&) const = default;
};

// "" (no background: fully transparent), "#rrggbb" or "light-dark(a, b)".
base::Result<BackgroundColor> ParseBackground(std::string_view text);

}  // namespace quorlex::platform::gui
