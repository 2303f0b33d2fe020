/*
 * Parses the built-in SVG texts into one shared list and hands out icons from it by position. The
 * source rows go through parseIcons, parseIconsOrExit turns a failure into the end of the program,
 * and builtinIcons keeps the result for loadIcons and iconRef::shape.
 */
#include "internal/appui/icons.h"

#include <array>

#include "internal/appui/embedded.h"

namespace quorlex::appui {
namespace {

// The position of a row is what identifies it: iconMic holds index 7 and so shows the eighth row.
// Moving or inserting a row without changing the iconRef constants swaps icons with no compile
// error.
const std::array<iconSource, 17>& sources() {
  static const std::array<iconSource, 17> list = {{
      {"iconPin", embedded::kIconPin},
      {"iconSliders", embedded::kIconSliders},
      {"iconChat", embedded::kIconChat},
      {"iconSend", embedded::kIconSend},
      {"iconClose", embedded::kIconClose},
      {"iconFolder", embedded::kIconFolder},
      {"iconRetry", embedded::kIconRetry},
      {"iconMic", embedded::kIconMic},
      {"iconSpeaker", embedded::kIconSpeaker},
      {"iconSpeakerOff", embedded::kIconSpeakerOff},
      {"iconWave", embedded::kIconWave},
      {"iconWarning", embedded::kIconWarning},
      {"iconPalette", embedded::kIconPalette},
      {"iconInfo", embedded::kIconInfo},
      {"iconBook", embedded::kIconBook},
      {"iconCheck", embedded::kIconCheck},
      {"iconSubtitles", embedded::kIconSubtitles},
  }};
  return list;
}

const std::vector<platform::svg::Icon>& builtinIcons() {
  // Parsed by the first caller and never changed afterwards, so references from shape() stay valid
  // while the program runs.
  static const std::vector<platform::svg::Icon> icons = parseIconsOrExit(sources());
  return icons;
}

}  // namespace

std::span<const iconSource> builtinIconSources() { return sources(); }

base::Result<std::vector<platform::svg::Icon>> parseIcons(std::span<const iconSource> list) {
  std::vector<platform::svg::Icon> out;
  out.reserve(list.size());
  for (const iconSource& s : list) {
    auto icon = platform::svg::Parse(s.SVG);
    if (!icon) return base::Fail(base::Wrap(s.Name, icon.error()));
    out.push_back(std::move(*icon));
  }
  return out;
}

std::vector<platform::svg::Icon> parseIconsOrExit(std::span<const iconSource> list) {
  auto icons = parseIcons(list);
  // failBuiltin must not return, since the next line reads a value that a failed result does not
  // have.
  if (!icons) failBuiltin("icon set", icons.error());
  return std::move(*icons);
}

void loadIcons() { (void)builtinIcons(); }

const platform::svg::Icon& iconRef::shape() const { return builtinIcons().at(index); }

}  // namespace quorlex::appui
