/*
 * Checks a set of window options field by field in a fixed order and returns an error naming the
 * first field that fails, so later fields are then not looked at. Nothing is corrected or stored;
 * the options come in as const and stay as they were.
 */
#include <cmath>

#include <fmt/format.h>

#include "internal/platform/gui/color.h"
#include "internal/platform/gui/host.h"

namespace quorlex::platform::gui {

base::Result<void> ValidateWindowOptions(const WindowOptions& o) {
  auto bad = [](std::string_view field, std::string_view why) {
    return base::Fail(fmt::format("window options: {}: {}", field, why));
  };
  // The finite test is there for infinity, which would pass the comparison alone; NaN fails both
  // comparisons anyway.
  auto positive = [](float v) { return std::isfinite(v) && v > 0; };
  auto non_negative = [](float v) { return std::isfinite(v) && v >= 0; };
  if (!positive(o.Size.Width) || !positive(o.Size.Height)) return bad("Size", "width and height must be positive");
  if (!non_negative(o.MinSize.Width) || !non_negative(o.MinSize.Height)) {
    return bad("MinSize", "width and height must not be negative");
  }
  if (o.Position && (!std::isfinite(o.Position->X) || !std::isfinite(o.Position->Y))) {
    return bad("Position", "must be finite");
  }
  if (!non_negative(o.CornerRadius)) return bad("CornerRadius", "must not be negative");
  if (auto bg = ParseBackground(o.Background); !bg) return bad("Background", bg.error().message());
  if (o.Backdrop != "" && o.Backdrop != "under-window" && o.Backdrop != "hud") {
    return bad("Backdrop", fmt::format("unknown material \"{}\"", o.Backdrop));
  }
  return {};
}

}  // namespace quorlex::platform::gui
