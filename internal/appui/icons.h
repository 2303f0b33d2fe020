// The icon set: seventeen 24 x 24 outline icons drawn in the text colour of
// their element, and the square toolbar button that shows them.
//
// The icons are SVG texts in data/icons, compiled into the program and read
// once, on first use; start-up reads them before any window opens
// (`loadIcons`), so an icon that does not parse stops the program with one
// log line naming it instead of failing in a view.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/gui/painter.h"
#include "internal/platform/gui/view.h"
#include "internal/platform/svg/svg.h"

namespace quorlex::appui {

// A handle on one icon of the set; cheap to copy, valid from the start.
struct iconRef {
  uint8_t index;
  const platform::svg::Icon& shape() const;
};

inline constexpr iconRef iconPin{0};
inline constexpr iconRef iconSliders{1};
inline constexpr iconRef iconChat{2};
inline constexpr iconRef iconSend{3};
inline constexpr iconRef iconClose{4};
inline constexpr iconRef iconFolder{5};
inline constexpr iconRef iconRetry{6};
inline constexpr iconRef iconMic{7};
inline constexpr iconRef iconSpeaker{8};
inline constexpr iconRef iconSpeakerOff{9};
inline constexpr iconRef iconWave{10};
inline constexpr iconRef iconWarning{11};
inline constexpr iconRef iconPalette{12};
inline constexpr iconRef iconInfo{13};
inline constexpr iconRef iconBook{14};
inline constexpr iconRef iconCheck{15};
inline constexpr iconRef iconSubtitles{16};

struct iconSource {
  std::string_view Name;
  std::string_view SVG;
};

// The built-in texts, in iconRef order.
std::span<const iconSource> builtinIconSources();

// Parses each text; the error names the first icon that does not parse.
base::Result<std::vector<platform::svg::Icon>> parseIcons(std::span<const iconSource> sources);

// parseIcons, ending the program with one log line when a text does not
// parse: built-in icons are part of the program.
std::vector<platform::svg::Icon> parseIconsOrExit(std::span<const iconSource> sources);

// Reads the built-in set now (it is read at most once).
void loadIcons();

// The icon as an element of size x size, drawn in the element's text colour
// (set it with TextColor on the returned element).
platform::gui::El icon(platform::gui::ViewContext& ctx, iconRef ic, float size);

// The 28 x 28 toolbar button: the icon at 16 in Accent when active, else in
// Muted; the label, when not empty, is its tooltip and accessible label.
// The caller attaches the click handler.
platform::gui::El iconButton(platform::gui::ViewContext& ctx, iconRef ic, std::string_view label, bool active);

// The background of an icon button: AccentSoft whenever active, otherwise
// Hover while pressed, Surface while hovered, none at rest.
platform::gui::Color iconButtonBackground(bool active, bool hovered, bool pressed);

// Paints an icon scaled into r.
void drawIcon(platform::gui::Painter& painter, const platform::svg::Icon& icon, const platform::gui::Rect& r,
              platform::gui::Color color);

}  // namespace quorlex::appui
