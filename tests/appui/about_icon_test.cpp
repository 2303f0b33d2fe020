/*
 * Checks the icon by reading PNG header fields at their fixed offsets.
 */
#include "internal/appui/about_icon.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorlex::appui {
namespace {

uint32_t bigEndian(std::string_view s, size_t at) {
  uint32_t v = 0;
  // The cast keeps bytes above 0x7F from sign-extending into the higher bits.
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

TEST(AboutIconTest, IsA128PixelRGBAPNG) {
  const std::string_view png = aboutIconPNG();
  // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk, so the fixed reads below stay
  // in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(bigEndian(png, 16), 128u);  // width
  EXPECT_EQ(bigEndian(png, 20), 128u);  // height
  EXPECT_EQ(png[24], 8);                // bits per channel
  EXPECT_EQ(png[25], 6);                // RGBA
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace
}  // namespace quorlex::appui
