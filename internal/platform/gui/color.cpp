/*
 * Turns colour strings into RGBA bytes and back, and reads window backgrounds on top of that.
 * ParseBackground trims its input, splits a light-dark pair if there is one and hands each part to
 * ParseHexColor, whose error it wraps with the full background text. A single colour fills both
 * the light and the dark side.
 */
#include "internal/platform/gui/color.h"

#include <fmt/format.h>

#include "internal/base/text.h"

namespace quorlex::platform::gui {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

base::Result<Color> ParseHexColor(std::string_view text) {
  auto bad = [&] { return base::Fail(fmt::format("invalid colour \"{}\"", text)); };
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return bad();
  // Alpha starts opaque and is overwritten only by a fourth pair of digits.
  uint8_t bytes[4] = {0, 0, 0, 255};
  for (size_t i = 1, b = 0; i < text.size(); i += 2, ++b) {
    // The length is 7 or 9, so i + 1 stays inside the text.
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return bad();
    // "1e" gives 1 * 16 + 14 = 30.
    bytes[b] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string HexColor(Color c) { return fmt::format("#{:02x}{:02x}{:02x}", c.R, c.G, c.B); }

base::Result<BackgroundColor> ParseBackground(std::string_view text) {
  std::string s = base::TrimSpace(text);
  if (s.empty()) return BackgroundColor{};
  constexpr std::string_view kPair = "light-dark(";
  if (s.starts_with(kPair) && s.ends_with(')')) {
    // "light-dark(#ffffff, #000000)" leaves "#ffffff, #000000". The view points into s.
    std::string_view inner(s.data() + kPair.size(), s.size() - kPair.size() - 1);
    size_t comma = inner.find(',');
    if (comma == std::string_view::npos) return base::Fail(fmt::format("invalid background \"{}\"", text));
    auto light = ParseHexColor(base::TrimSpace(inner.substr(0, comma)));
    if (!light) return base::Fail(base::Wrap(fmt::format("invalid background \"{}\"", text), light.error()));
    // A second comma ends up in this part and makes it fail.
    auto dark = ParseHexColor(base::TrimSpace(inner.substr(comma + 1)));
    if (!dark) return base::Fail(base::Wrap(fmt::format("invalid background \"{}\"", text), dark.error()));
    return BackgroundColor{*light, *dark};
  }
  auto one = ParseHexColor(s);
  if (!one) return base::Fail(base::Wrap(fmt::format("invalid background \"{}\"", text), one.error()));
  return BackgroundColor{*one, *one};
}

}  // namespace quorlex::platform::gui
