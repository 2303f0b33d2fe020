/*
 * Checks the glyph atlas against real font files. Text is first required, which reports whether
 * its glyphs are there and queues the missing ones; a rebuild then bakes them, either directly or
 * on a worker whose result must be swapped in. The last tests cover the sharing of mapped files
 * and the errors for bad options.
 */
#include "internal/platform/gui/fonts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quorlex::platform::gui {
namespace {

// Each mapped region is one line that ends with the file's path, so the count is the number of
// regions mapped from that file.
int Mappings(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) {
    if (line.ends_with(path)) ++n;
  }
  return n;
}

TEST(FontAtlasTest, BakesOnlyTheGlyphsInUseAndGrowsWhenNewOnesAppear) {
  auto made = FontAtlas::Open({});
  ASSERT_TRUE(made) << made.error().message();
  FontAtlas& f = **made;
  uint8_t v = f.Variant(14, 400);
  size_t before = f.GlyphCount();
  uint64_t gen = f.Generation();
  EXPECT_LT(before, 100u);  // no full ranges up front

  EXPECT_FALSE(f.Require(v, "Hello 你好"));
  EXPECT_TRUE(f.HasPending());
  ASSERT_TRUE(f.Rebuild());
  EXPECT_FALSE(f.HasPending());
  EXPECT_TRUE(f.Require(v, "Hello 你好"));
  EXPECT_GT(f.Generation(), gen);
  EXPECT_EQ(f.GlyphCount(), before + 6);  // H e l o 你 好; the space is always there

  // Other sizes and weights have their own glyphs.
  EXPECT_FALSE(f.Require(f.Variant(30, 700), "你"));
  EXPECT_NE(f.Variant(30, 700), v);
  // Sizes near each other share one variant, and so one set of glyphs.
  EXPECT_EQ(f.Variant(13, 400), f.Variant(16, 400));
}

TEST(FontAtlasTest, AWorkerBuildIsSwappedInBetweenPasses) {
  auto made = FontAtlas::Open({});
  ASSERT_TRUE(made);
  FontAtlas& f = **made;
  uint8_t v = f.Variant(13, 400);
  std::atomic<int> notified{0};
  // Set before the build starts, so that its notice can't be missed. The counter is atomic because
  // the notice may come from the worker.
  f.SetOnBuilt([&] { notified++; });
  EXPECT_FALSE(f.Require(v, "リアルタイム翻訳 실시간"));
  f.StartRebuild();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (f.Building() && notified.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(notified.load(), 1);
  EXPECT_FALSE(f.Require(v, "リアルタイム翻訳 실시간"));  // not installed before the swap
  ASSERT_TRUE(f.SwapIfReady());
  EXPECT_TRUE(f.Require(v, "リアルタイム翻訳 실시간"));
  // A finished build is handed over once; with nothing new, the swap reports false.
  EXPECT_FALSE(f.SwapIfReady());
}

TEST(FontAtlasTest, FontFilesAreMappedOncePerProcess) {
  FontOptions o;
  auto a = FontAtlas::Open(o);
  auto b = FontAtlas::Open(o);
  ASSERT_TRUE(a && b);
  // Both atlases are still open here, so the single mapping is shared between them.
  EXPECT_EQ(Mappings(o.CJK), 1);
  EXPECT_EQ(Mappings(o.CJKBold), 1);
}

TEST(FontAtlasTest, BadOptionsNameTheirField) {
  FontOptions o;
  o.CJK = "/nonexistent/font.ttc";
  auto r = FontAtlas::Open(o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("fonts: CJK: ")) << r.error().message();
  o = {};
  o.Sizes = {16, 12};
  // {16, 12} is positive but descending, which is enough to be refused.
  EXPECT_EQ(FontAtlas::Open(o).error().message(), "fonts: Sizes: sizes must be positive and ascending");
  o = {};
  o.CJKFace = 40;
  // A face number the file doesn't have is reported under the font file's field.
  EXPECT_TRUE(FontAtlas::Open(o).error().message().starts_with("fonts: CJK: ")) << FontAtlas::Open(o).error().message();
}

}  // namespace
}  // namespace quorlex::platform::gui
