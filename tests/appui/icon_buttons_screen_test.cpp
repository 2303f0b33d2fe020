// Icon buttons in a real window under X: a light and a dark theme, inactive
// and active. The screenshot is kept under the build tree
// (artifacts/appui/icon-buttons.png) for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/appui/icons.h"
#include "internal/appui/themes.h"
#include "internal/base/files.h"
#include "internal/platform/gui/glfw_host.h"
#include "tests/support/services.h"
#include "tests/support/temp_dir.h"

namespace quorlex::appui {
namespace {
namespace gui = platform::gui;

constexpr iconRef kAll[] = {iconPin,     iconSliders, iconChat,    iconSend,       iconClose,   iconFolder,
                            iconRetry,   iconMic,     iconSpeaker, iconSpeakerOff, iconWave,    iconWarning,
                            iconPalette, iconInfo,    iconBook,    iconCheck,      iconSubtitles};
// A row is 28 + 2 * 6 = 40 high.
constexpr float kPad = 6, kButton = 28, kGap = 6, kRow = kButton + 2 * kPad;

struct RowLook {
  themePalette palette;
  bool active;
};

// Sum of the three channel differences, from 0 for equal colours to 765 for black against white.
// Alpha is left out.
int distance(const uint8_t* px, gui::Color c) {
  return std::abs(px[0] - c.R) + std::abs(px[1] - c.G) + std::abs(px[2] - c.B);
}

// Blends top over an opaque bottom; adding 127 rounds to the nearest value. With A = 128, 200 over
// 100 gives (25600 + 12700 + 127) / 255 = 150.
gui::Color over(gui::Color top, gui::Color bottom) {
  auto ch = [&](uint8_t t, uint8_t b) { return static_cast<uint8_t>((t * top.A + b * (255 - top.A) + 127) / 255); };
  return gui::Color::RGBA(ch(top.R, bottom.R), ch(top.G, bottom.G), ch(top.B, bottom.B));
}

TEST(IconButtonsOnScreenTest, LightAndDarkThemesActiveAndInactive) {
  QUORLEX_REQUIRE_X11();
  quorlex::testing::TempDir dir;
  gui::HostOptions options;
  options.UserDataDir = dir.path();
  auto host = gui::NewHost(options);
  ASSERT_TRUE(host.has_value()) << host.error().message();

  const themePalette light = themeByID("paper", "").palette(false);
  const themePalette dark = themeByID("tokyo-night", "").palette(false);
  const RowLook rows[] = {{light, false}, {light, true}, {dark, false}, {dark, true}};

  // Starts as a failure, so a run that ends without a captured frame fails the test below. The
  // callbacks write to it by reference while Run is going, so it has to outlive Run.
  base::Result<gui::Image> shot = base::Fail("no frame captured");
  (*host)->OnReady([&] {
    gui::WindowOptions o;
    o.Title = "Quorlex icon buttons";
    // For 17 icons and 4 rows this is 6 + 17 * 34 = 584 by 160. The gap counted after the last
    // button serves as the right padding, which works because kGap equals kPad.
    o.Size = {kPad + std::size(kAll) * (kButton + kGap), std::size(rows) * kRow};
    o.NoResize = true;
    o.Background = "#000000";
    o.View = [&](gui::ViewContext& ctx) {
      ctx.Column([&] {
        for (const RowLook& r : rows) {
          // iconButton takes no palette argument, so the shared one is switched before each row's
          // buttons are built.
          currentPalette() = r.palette;
          ctx.Row([&] {
            for (iconRef ic : kAll) iconButton(ctx, ic, "", r.active);
          }).Padding(kPad).Gap(kGap).Background(r.palette.Background).FillWidth();
        }
      }).Fill();
    };
    auto w = (*host)->NewWindow(std::move(o));
    if (!w) {
      // Each early exit has to call Quit as well, or Run would go on waiting and the test would
      // hang.
      shot = base::Fail(w.error());
      (*host)->Quit();
      return;
    }
    (*w)->Show();
    auto* reader = dynamic_cast<gui::PixelReader*>(w->get());
    if (!reader) {
      shot = base::Fail("the window cannot be read back");
      (*host)->Quit();
      return;
    }
    reader->CaptureNextFrame([&](base::Result<gui::Image> img) {
      shot = std::move(img);
      (*host)->Quit();
    });
  });
  ASSERT_TRUE((*host)->Run().has_value());
  ASSERT_TRUE(shot.has_value()) << shot.error().message();
  const gui::Image& img = *shot;

  const std::string artifacts = std::string(QUORLEX_BIN_DIR) + "/../artifacts/appui";
  ASSERT_TRUE(base::MkdirAll(artifacts, 0755).has_value());
  // Written before the pixel checks, so a failing check still leaves the picture to look at.
  ASSERT_TRUE(gui::WritePNG(img, artifacts + "/icon-buttons.png").has_value());

  for (size_t r = 0; r < std::size(rows); ++r) {
    const RowLook& look = rows[r];
    // An active button's AccentSoft may be translucent, so the expected colour is its blend over
    // the row's background.
    const gui::Color fill = look.active ? over(look.palette.AccentSoft, look.palette.Background) : look.palette.Background;
    const gui::Color ink = look.active ? look.palette.Accent : look.palette.Muted;
    for (size_t c = 0; c < std::size(kAll); ++c) {
      // Repeats the layout by hand: row 1, button 2 starts at x = 6 + 2 * 34 = 74 and y = 40 + 6 =
      // 46. Changes to padding or gaps in the view must be made here too.
      const int x0 = static_cast<int>(kPad + c * (kButton + kGap)), y0 = static_cast<int>(r * kRow + kPad);
      // at() doesn't check bounds, so these asserts keep its reads inside the image.
      ASSERT_LE(x0 + kButton, img.Width);
      ASSERT_LE(y0 + kButton, img.Height);
      auto at = [&](int x, int y) { return &img.RGBA[(static_cast<size_t>(y) * img.Width + x) * 4]; };
      // The button's own background, inside its rounded corners and outside the 16 x 16 icon.
      EXPECT_LE(distance(at(x0 + 4, y0 + 14), fill), 6) << "row " << r << " button " << c;
      EXPECT_LE(distance(at(x0 + 14, y0 + 3), fill), 6) << "row " << r << " button " << c;
      // The icon: some pixels carry the ink nearly at full strength.
      int best = 1 << 30;
      // The 16 x 16 icon is centred in 28, so it starts at (28 - 16) / 2 = 6 and ends before 22.
      // The closest pixel is enough, since smoothed edges blend ink with fill.
      for (int y = y0 + 6; y < y0 + 22; ++y) {
        for (int x = x0 + 6; x < x0 + 22; ++x) best = std::min(best, distance(at(x, y), ink));
      }
      EXPECT_LE(best, 40) << "row " << r << " button " << c << ": no icon pixels";
    }
  }
}

}  // namespace
}  // namespace quorlex::appui
