/*
 * Hands out a view of the embedded PNG bytes without copying.
 */
#include "internal/appui/about_icon.h"

#include "internal/appui/embedded.h"

namespace quorlex::appui {

std::string_view aboutIconPNG() { return embedded::kAboutIconPNG; }

}  // namespace quorlex::appui
