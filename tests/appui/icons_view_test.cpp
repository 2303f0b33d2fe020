/*
 * Tests how icons are drawn and how icon buttons look, without a real window. A painter that
 * records polylines shows what drawIcon makes of a shape. The button's background rule is first
 * checked as a plain function of three flags, then whole frames run in a probe, where layout,
 * colours, hover and clicks are read back from the nodes. Colours come from the paper palette,
 * which has to be applied before a button is built or compared.
 */
#include <gtest/gtest.h>

#include "internal/appui/icons.h"
#include "internal/appui/themes.h"
#include "internal/platform/gui/probe.h"

namespace quorlex::appui {
namespace {
namespace gui = platform::gui;

// Keeps the polylines and drops every other drawing call, so a test sees the strokes alone. The
// points are copied because a span does not own them and the caller's storage may be gone by the
// time they are compared.
class RecordingPainter : public gui::Painter {
 public:
  struct Line {
    std::vector<gui::Point> points;
    gui::Color color;
    gui::StrokeStyle style;
  };
  std::vector<Line> lines;

  gui::Color TextColor() const override { return {}; }
  void FillRect(const gui::Rect&, gui::Color, const gui::Radii&) override {}
  void FillGradient(const gui::Rect&, float, gui::Color, gui::Color, const gui::Radii&) override {}
  void StrokeRect(const gui::Rect&, gui::Color, float, const gui::Radii&) override {}
  void Polyline(std::span<const gui::Point> points, gui::Color c, const gui::StrokeStyle& style) override {
    lines.push_back({{points.begin(), points.end()}, c, style});
  }
  void FillConvex(std::span<const gui::Point>, gui::Color) override {}
  void FillCircle(gui::Point, float, gui::Color) override {}
};

TEST(DrawIconTest, ScalesTheStrokesIntoTheRectangle) {
  RecordingPainter p;
  const gui::Color red = gui::Color::RGBA(200, 0, 0);
  // A 48 unit box doubles the 24 unit drawing before the origin is added: (6, 6) becomes 10 + 6 *
  // 2 = 22 and 20 + 6 * 2 = 32. The stroke width scales too, from 1.8 to 3.6.
  drawIcon(p, iconClose.shape(), {10, 20, 48, 48}, red);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.lines[0].points, (std::vector<gui::Point>{{22, 32}, {46, 56}}));
  EXPECT_EQ(p.lines[1].points, (std::vector<gui::Point>{{46, 32}, {22, 56}}));
  EXPECT_FLOAT_EQ(p.lines[0].style.Width, 3.6f);
  EXPECT_TRUE(p.lines[0].style.Round);
  EXPECT_FALSE(p.lines[0].style.Closed);
  EXPECT_EQ(p.lines[0].color, red);

  p.lines.clear();
  // Shrinking works the same way: 12 / 24 * 1.8 gives a width of 0.9. The painter only appends,
  // which is why the earlier lines are cleared first.
  drawIcon(p, iconInfo.shape(), {0, 0, 12, 12}, red);
  ASSERT_FALSE(p.lines.empty());
  EXPECT_TRUE(p.lines[0].style.Closed);  // the circle
  EXPECT_FLOAT_EQ(p.lines[0].style.Width, 0.9f);
}

TEST(IconButtonTest, ActiveKeepsItsBackgroundWhateverThePointerDoes) {
  // iconButtonBackground takes no palette argument, so the current palette is set before the
  // expected colours are read from it.
  currentPalette() = themeByID("paper", "").palette(false);
  const themePalette& p = currentPalette();
  // All eight combinations. Active wins over the pointer, then pressed wins over hovered, and a
  // press counts even when the pointer is not over the button.
  struct Case {
    bool active, hovered, pressed;
    gui::Color want;
  } cases[] = {
      {true, false, false, p.AccentSoft}, {true, true, false, p.AccentSoft}, {true, true, true, p.AccentSoft},
      {true, false, true, p.AccentSoft},  {false, false, false, {}},         {false, true, false, p.Surface},
      {false, true, true, p.Hover},       {false, false, true, p.Hover},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iconButtonBackground(c.active, c.hovered, c.pressed), c.want)
        << c.active << c.hovered << c.pressed;
  }
}

TEST(IconButtonTest, LaysOutTheIconWithItsLookAndLabel) {
  const config::Appearance shown{"paper", "nord", false, false};
  int clicks = 0;
  auto probe = gui::Probe::New([&](gui::ViewContext& ctx) {
    applyThemeFor(ctx, shown);
    ctx.Row([&] {
      iconButton(ctx, iconSliders, "Settings", false).OnClick([&] { ++clicks; });
      iconButton(ctx, iconPin, "Keep on top", true);
      iconButton(ctx, iconClose, "", false);
    }).Gap(6);
  });
  ASSERT_TRUE(probe.has_value()) << probe.error().message();
  gui::Probe& pr = **probe;
  pr.Pass();
  const themePalette p = themeByID("paper", "").palette(false);

  const gui::ProbeNode* settings = pr.FindByTooltip("Settings");
  const gui::ProbeNode* pin = pr.FindByTooltip("Keep on top");
  ASSERT_TRUE(settings && pin);
  EXPECT_EQ(settings->Label, "Settings");
  EXPECT_EQ(settings->Rect.Width, 28);
  EXPECT_EQ(settings->Rect.Height, 28);
  EXPECT_FALSE(settings->Background.Visible());
  EXPECT_EQ(pin->Background, p.AccentSoft);
  // The icon is 16 wide in a button of 28, which leaves (28 - 16) / 2 = 6 on each side. Its colour
  // is inherited as text colour and tells active from inactive.
  for (auto [button, colour] : {std::pair{settings, p.Muted}, std::pair{pin, p.Accent}}) {
    auto kids = pr.Children(*button);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0]->Rect.Width, 16);
    EXPECT_EQ(kids[0]->Rect.Height, 16);
    EXPECT_EQ(kids[0]->Rect.X, button->Rect.X + 6);  // centred
    EXPECT_EQ(kids[0]->Rect.Y, button->Rect.Y + 6);
    EXPECT_EQ(kids[0]->TextColor, colour);
  }

  // The button without a label has neither tooltip nor accessible label.
  int unlabelled = 0;
  for (const auto* b : pr.FindAll(gui::Kind::Button)) {
    if (b->Tooltip.empty()) {
      ++unlabelled;
      EXPECT_TRUE(b->Label.empty());
    }
  }
  EXPECT_EQ(unlabelled, 1);

  pr.Hover(*settings);
  pr.Pass();
  pr.Pass();  // the hover look is read from the pass before
  EXPECT_EQ(pr.FindByTooltip("Settings")->Background, p.Surface);
  pr.Hover(*pr.FindByTooltip("Keep on top"));
  pr.Pass();
  pr.Pass();
  EXPECT_EQ(pr.FindByTooltip("Keep on top")->Background, p.AccentSoft);

  pr.Click(*pr.FindByTooltip("Settings"));
  pr.Pass();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace quorlex::appui
