// Window positions and sizes saved under their state keys, in one JSON file
// of the per-user data folder:
//   {"main": {"x": 400, "y": 180, "width": 1120, "height": 720}, ...}
// A missing or unreadable file counts as empty, so a damaged file never keeps
// the program from starting; the next save replaces it atomically.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/gui/geometry.h"

namespace quorlex::platform::gui {

class WindowStateStore {
 public:
  explicit WindowStateStore(std::string path) : path_(std::move(path)) {}

  // Reads the file; an error says why it was ignored (the store is then empty).
  base::Result<void> Load();
  base::Result<void> Save() const;

  std::optional<Rect> Get(std::string_view key) const;
  void Set(std::string_view key, const Rect& bounds);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::map<std::string, Rect, std::less<>> entries_;
};

// A saved rectangle made usable on the current screen: kept when it overlaps
// the work area, else moved back into it; never smaller than min.
Rect PlaceOnScreen(Rect saved, const Rect& work_area, Size min);

}  // namespace quorlex::platform::gui
