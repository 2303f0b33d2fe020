/*
 * Checks that an RGBA image's buffer fits its size and writes it as a PNG file, with errors that
 * name the path.
 */
#include <fmt/format.h>

#include "internal/platform/gui/host.h"
#include "stb_image_write.h"

namespace quorlex::platform::gui {

base::Result<void> WritePNG(const Image& image, const std::string& path) {
  // A 2 by 3 image must hold exactly 24 bytes. The casts keep a large product from overflowing
  // int.
  if (image.Width <= 0 || image.Height <= 0 ||
      image.RGBA.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4) {
    return base::Fail(fmt::format("write {}: not an RGBA image", path));
  }
  if (!stbi_write_png(path.c_str(), image.Width, image.Height, 4, image.RGBA.data(), image.Width * 4)) {
    return base::Fail(fmt::format("write {}: PNG could not be written", path));
  }
  return {};
}

}  // namespace quorlex::platform::gui
