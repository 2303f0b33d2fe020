// The program's icon for the about page: a 128 x 128, 8-bit RGBA PNG drawn
// for Quorlex (scripts/make-about-icon.py) and compiled into the program.
#pragma once

#include <string_view>

namespace quorlex::appui {

// The PNG file's bytes; the page decodes them once into a toolkit image.
std::string_view aboutIconPNG();

}  // namespace quorlex::appui
