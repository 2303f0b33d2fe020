/*
 * Keeps window rectangles in a map by key, reads them from a JSON file and writes them back, and
 * fits a saved rectangle to the present screen. Load replaces the whole map, while Set changes
 * memory only, so a change reaches the disk with the next Save.
 */
#include "internal/platform/gui/window_state.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"

namespace quorlex::platform::gui {

base::Result<void> WindowStateStore::Load() {
  // Cleared before reading, so each failure below leaves the store empty rather than holding old
  // entries.
  entries_.clear();
  auto data = base::ReadFile(path_);
  if (!data) {
    if (base::Is(data.error(), base::kNotExist)) return {};
    return base::Fail(data.error());
  }
  // With exceptions turned off, a syntax error gives a discarded value, which the next line tests.
  nlohmann::json doc = nlohmann::json::parse(*data, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return base::Fail("window state " + path_ + ": not a JSON object");
  for (auto& [key, v] : doc.items()) {
    if (!v.is_object()) continue;
    auto num = [&](const char* name) -> std::optional<float> {
      auto it = v.find(name);
      if (it == v.end() || !it->is_number()) return std::nullopt;
      double d = it->get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      return static_cast<float>(d);
    };
    auto x = num("x"), y = num("y"), w = num("width"), h = num("height");
    // One bad entry is skipped without losing the others.
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0) continue;
    entries_[key] = Rect{*x, *y, *w, *h};
  }
  return {};
}

base::Result<void> WindowStateStore::Save() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, r] : entries_) {
    doc[key] = {{"x", std::lround(r.X)}, {"y", std::lround(r.Y)}, {"width", std::lround(r.Width)},
                {"height", std::lround(r.Height)}};
  }
  if (auto ok = base::MkdirAll(base::Dir(path_), 0700); !ok) return base::Fail(ok.error());
  return base::WriteFileAtomic(path_, doc.dump(2) + "\n", 0600, ".window-state-*.json");
}

std::optional<Rect> WindowStateStore::Get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::Set(std::string_view key, const Rect& bounds) { entries_[std::string(key)] = bounds; }

Rect PlaceOnScreen(Rect r, const Rect& wa, Size min) {
  r.Width = std::max(r.Width, min.Width);
  r.Height = std::max(r.Height, min.Height);
  if (wa.Width <= 0 || wa.Height <= 0) return r;
  // Enough of the window must stay reachable to grab it again.
  constexpr float kGrab = 40;
  bool reachable = r.Right() > wa.X + kGrab && r.X < wa.Right() - kGrab && r.Y >= wa.Y - kGrab &&
                   r.Y < wa.Bottom() - kGrab;
  if (!reachable) {
    // A window wider than the work area gets its left edge; the inner max also keeps the upper
    // bound from falling below the lower one, which std::clamp requires. In a work area from 0 to
    // 1920, a window 800 wide at X 1900 moves to 1120.
    r.X = std::clamp(r.X, wa.X, std::max(wa.X, wa.Right() - r.Width));
    r.Y = std::clamp(r.Y, wa.Y, std::max(wa.Y, wa.Bottom() - r.Height));
  }
  return r;
}

}  // namespace quorlex::platform::gui
