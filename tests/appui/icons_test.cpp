/*
 * Checks the built-in icon set from both ends: the real sources must parse into strokes that share
 * one drawing style and fit a 24 by 24 box, and a broken set must fail with a message that names
 * the icon. The first test also ties the parsed list to the icon handles by comparing stroke
 * counts. The second runs the exit path in a child process, so the exit does not end the test run.
 */
#include "internal/appui/icons.h"

#include <gtest/gtest.h>

namespace quorlex::appui {
namespace {

TEST(IconsTest, EveryBuiltinIconParsesInTheOutlineStyle) {
  const auto sources = builtinIconSources();
  ASSERT_EQ(sources.size(), 17u);
  auto icons = parseIcons(sources);
  ASSERT_TRUE(icons.has_value()) << icons.error().message();
  for (size_t i = 0; i < icons->size(); ++i) {
    const auto& icon = (*icons)[i];
    const std::string_view name = sources[i].Name;
    EXPECT_EQ(icon.width, 24) << name;
    EXPECT_EQ(icon.height, 24) << name;
    for (const auto& s : icon.strokes) {
      EXPECT_EQ(s.width, name == "iconCheck" ? 2.0f : 1.8f) << name;
      EXPECT_EQ(s.cap, platform::svg::LineCap::Round) << name;
      EXPECT_EQ(s.join, platform::svg::LineJoin::Round) << name;
      // The whole stroke, half its width around the line, stays in the box.
      for (auto p : s.points) {
        EXPECT_GE(p.x - s.width / 2, 0) << name;
        EXPECT_LE(p.x + s.width / 2, 24) << name;
        EXPECT_GE(p.y - s.width / 2, 0) << name;
        EXPECT_LE(p.y + s.width / 2, 24) << name;
      }
    }
  }
  // The handles reach the same set.
  EXPECT_EQ(iconSubtitles.shape().strokes.size(), icons->back().strokes.size());
}

TEST(IconsTest, AMalformedIconStopsStartUpNamingIt) {
  const iconSource broken[] = {
      {"iconPin", R"(<svg viewBox="0 0 24 24" fill="none" stroke="currentColor"><path d="M1 1L2 2"/></svg>)"},
      {"iconSliders", R"(<svg viewBox="0 0 24 24" fill="none" stroke="currentColor"><path d="M4 7h9X"/></svg>)"},
  };
  // The first icon is well formed, so the error has to name the second. Offset 59 is where the
  // path element starts in its source, and in "M4 7h9X" the X sits at index 6 of the path data.
  auto r = parseIcons(broken);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "iconSliders: <path> at offset 59: d: unsupported path command 'X' at offset 6");
  EXPECT_EXIT(parseIconsOrExit(broken), testing::ExitedWithCode(1),
              "^[0-9]+/[0-9]+/[0-9]+ [0-9:]+ built-in icon set is broken: iconSliders: <path> at offset 59: d: "
              "unsupported path command 'X' at offset 6");
}

}  // namespace
}  // namespace quorlex::appui
