// The system's light or dark preference on Linux: the GNOME interface
// setting "color-scheme" ("prefer-dark"), or a GTK_THEME ending in ":dark".
#pragma once

namespace quorlex::platform::gui {

bool SystemPrefersDark();

}  // namespace quorlex::platform::gui
