// Layout through the headless probe: the same pass engine as a real window.
#include <gtest/gtest.h>

#include <memory>

#include "internal/platform/gui/probe.h"

namespace quorlex::platform::gui {
namespace {

// Runs a single pass on a new probe, so callers can read rectangles at once, or returns null after
// recording a failure. The default window of 400 by 300 is part of the expected numbers in the
// tests that fill it.
std::unique_ptr<Probe> Layout(ViewFunc view, Size window = {400, 300}) {
  ProbeOptions o;
  o.WindowSize = window;
  auto p = Probe::New(std::move(view), o);
  EXPECT_TRUE(p) << p.error().message();
  if (!p) return nullptr;
  (*p)->Pass();
  return std::move(*p);
}

// A fixed-size box labelled for lookup.
El Block(ViewContext& ctx, const char* label, float w, float h) {
  // The element is returned so that callers can chain further settings such as Margin or Absolute.
  return ctx.Box().Width(w).Height(h).Label(label);
}

// The free space is 280 - 85 = 195. Center shifts the content by half of it, 10 + 97.5 = 107.5,
// and End by all of it, 10 + 195 = 205; the second box follows 45 later in both. SpaceBetween puts
// the second box against the right padding, 300 - 10 - 40 = 250.
TEST(LayoutTest, RowPlacesChildrenByJustification) {
  struct Case {
    Justify justify;
    float first_x, last_x;
  };
  // Row 300 wide, padding 10, gap 5, two boxes of 40: content 85 of 280.
  const Case cases[] = {
      {Justify::Start, 10, 55},
      {Justify::Center, 107.5f, 152.5f},
      {Justify::End, 205, 250},
      {Justify::SpaceBetween, 10, 250},
  };
  for (const Case& c : cases) {
    auto p = Layout([&](ViewContext& ctx) {
      ctx.Row([&] {
        Block(ctx, "a", 40, 20);
        Block(ctx, "b", 40, 20);
      }).Width(300).Padding(10).Gap(5).JustifyContent(c.justify);
    });
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->FindByLabel("a")->Rect.X, c.first_x) << static_cast<int>(c.justify);
    EXPECT_FLOAT_EQ(p->FindByLabel("b")->Rect.X, c.last_x) << static_cast<int>(c.justify);
  }
}

// The spacer takes all the free space, so End has nothing left to shift and the title stays at the
// left padding. Inside the padding there are 374; the boxes use 118 and three gaps 24, which
// leaves the spacer 232. Padding is given as top, right, bottom, left.
TEST(LayoutTest, SpacerWithEndJustificationPutsTheLastChildAtTheEnd) {
  auto p = Layout([&](ViewContext& ctx) {
    ctx.Row([&] {
      Block(ctx, "title", 60, 20);
      ctx.Spacer();
      Block(ctx, "a", 30, 20);
      Block(ctx, "last", 28, 28);
    }).FillWidth().Padding(0, 12, 0, 14).Gap(8).JustifyContent(Justify::End).CenterItems().Height(52);
  });
  ASSERT_TRUE(p);
  // 400 wide, right padding 12: the last box ends at 388.
  const ProbeNode* last = p->FindByLabel("last");
  EXPECT_FLOAT_EQ(last->Rect.X, 400 - 12 - 28);
  EXPECT_FLOAT_EQ(last->Rect.Y, (52 - 28) / 2.0f);
  EXPECT_FLOAT_EQ(p->FindByLabel("a")->Rect.X, 400 - 12 - 28 - 8 - 30);
  EXPECT_FLOAT_EQ(p->FindByLabel("title")->Rect.X, 14);
}

// The fixed box leaves 300, shared 1 to 3 by the grow factors: 75 and 225. The last box therefore
// starts at 100 + 75 = 175.
TEST(LayoutTest, GrowingChildrenShareTheFreeSpace) {
  auto p = Layout([&](ViewContext& ctx) {
    ctx.Row([&] {
      Block(ctx, "fixed", 100, 10);
      ctx.Box().Grow(1).Height(10).Label("one");
      ctx.Box().Grow(3).Height(10).Label("three");
    }).Width(400);
  });
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->FindByLabel("one")->Rect.Width, 75);
  EXPECT_FLOAT_EQ(p->FindByLabel("three")->Rect.Width, 225);
  EXPECT_FLOAT_EQ(p->FindByLabel("three")->Rect.X, 175);
}

TEST(LayoutTest, ColumnsFillGrowCentreAndClampWidths) {
  auto p = Layout([&](ViewContext& ctx) {
    ctx.Column([&] {
      Block(ctx, "header", 50, 40);
      // FillWidth overrides the column's centring for this child, so it spans the whole 380 inside
      // the padding, while Grow takes the height the others leave.
      ctx.Box().Grow().FillWidth().Label("body");
      ctx.Box().Width(500).Height(10).MaxWidth(120).Label("capped");
      // It has no width and no content, so the minimum alone gives it its 90. It is also the last
      // child, and ends on the bottom padding only if the growing body has used up exactly the
      // remaining height.
      ctx.Box().Height(30).MinWidth(90).Label("min");
    }).Fill().Padding(10).Gap(4).AlignItems(Alignment::Center);
  });
  ASSERT_TRUE(p);
  const ProbeNode* header = p->FindByLabel("header");
  EXPECT_FLOAT_EQ(header->Rect.X, (400 - 50) / 2.0f);
  EXPECT_FLOAT_EQ(header->Rect.Y, 10);
  const ProbeNode* body = p->FindByLabel("body");
  EXPECT_FLOAT_EQ(body->Rect.X, 10);
  EXPECT_FLOAT_EQ(body->Rect.Width, 380);
  // 280 of content height minus 40 + 10 + 30 and three gaps.
  EXPECT_FLOAT_EQ(body->Rect.Height, 280 - 80 - 12);
  EXPECT_FLOAT_EQ(p->FindByLabel("capped")->Rect.Width, 500);  // a fixed width wins over the maximum
  EXPECT_FLOAT_EQ(p->FindByLabel("min")->Rect.Width, 90);
  EXPECT_FLOAT_EQ(p->FindByLabel("min")->Rect.Y, 300 - 10 - 30);
}

// The child in the flow adds the box's padding to its own margin: x is 3 + 7 and y is 3 + 5. The
// absolute children are measured from the outer edges and ignore the padding, so "bottom" sits at
// x 0 and y 100 - 10 = 90. Margin takes top, right, bottom, left.
TEST(LayoutTest, MarginsPaddingAndAbsolutePlacement) {
  auto p = Layout([&](ViewContext& ctx) {
    ctx.Box([&] {
      Block(ctx, "inner", 20, 20).Margin(5, 0, 0, 7);
      Block(ctx, "corner", 24, 24).Absolute({.Top = 8.0f, .Right = 8.0f});
      Block(ctx, "bottom", 10, 10).Absolute({.Bottom = 0.0f, .Left = 0.0f});
    }).Width(200).Height(100).Padding(3);
  });
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FindByLabel("inner")->Rect, (Rect{10, 8, 20, 20}));
  EXPECT_EQ(p->FindByLabel("corner")->Rect, (Rect{200 - 8 - 24, 8, 24, 24}));
  EXPECT_EQ(p->FindByLabel("bottom")->Rect, (Rect{0, 90, 10, 10}));
}

TEST(LayoutTest, TextWrapsAtItsMaximumWidthAndCutsToItsMaximumLines) {
  const std::string sentence = "The market opened higher this morning and prices broke above the previous high.";
  const std::string han = "实时翻译字幕正在识别语音请稍候实时翻译字幕正在识别语音请稍候";
  auto p = Layout([&](ViewContext& ctx) {
    ctx.Column([&] {
      ctx.Text(sentence).FontSize(14).MaxWidth(160).Label("free");
      ctx.Text(sentence).FontSize(14).MaxWidth(160).MaxLines(2).Label("cut");
      ctx.Text(han).FontSize(14).MaxWidth(100).MaxLines(2).LineHeight(1.5f).Label("han");
    }).Fill();
  });
  ASSERT_TRUE(p);
  const ProbeNode* free = p->FindByLabel("free");
  // The text must need more than two lines, or the comparison with the cut copy below would prove
  // nothing; it also guards the indexing of Lines.
  ASSERT_GT(free->Lines.size(), 2u);
  EXPECT_LE(free->Rect.Width, 160);
  std::string joined;
  // One space is put back between lines, because the space at a break belongs to neither line.
  for (const std::string& l : free->Lines) joined += (joined.empty() ? "" : " ") + l;
  EXPECT_EQ(joined, sentence);  // every word, none split

  const ProbeNode* cut = p->FindByLabel("cut");
  ASSERT_EQ(cut->Lines.size(), 2u);
  // Both lines match the uncut text, so the limit drops the rest without changing earlier breaks
  // or adding an ellipsis.
  EXPECT_EQ(cut->Lines[0], free->Lines[0]);
  EXPECT_EQ(cut->Lines[1], free->Lines[1]);
  // No line height was set here, so the default factor of 1.3 applies: 2 * 14 * 1.3 = 36.4.
  EXPECT_FLOAT_EQ(cut->Rect.Height, 2 * 14 * 1.3f);

  const ProbeNode* h = p->FindByLabel("han");
  ASSERT_EQ(h->Lines.size(), 2u);
  EXPECT_FLOAT_EQ(h->Rect.Height, 2 * 14 * 1.5f);
  // Sizes are in bytes, as is substr. The two lines together must be an unbroken beginning of the
  // text, so nothing is lost at the break between them.
  EXPECT_EQ(h->Lines[0] + h->Lines[1], han.substr(0, h->Lines[0].size() + h->Lines[1].size()));
  EXPECT_LE(h->Rect.Width, 100);
}

// The text gets what the fixed boxes and two gaps leave, 300 - 15 - 60 - 20 = 205, and wraps
// there. Without that limit its natural width would push the button away from 25 + 205 + 10 = 240.
TEST(LayoutTest, TextInAGrowingChildWrapsAtTheFreeWidth) {
  auto p = Layout([&](ViewContext& ctx) {
    ctx.Row([&] {
      Block(ctx, "icon", 15, 15);
      ctx.Text("A long error message that needs more than one line here").FontSize(12).Grow().Label("msg");
      Block(ctx, "button", 60, 20);
    }).Width(300).Gap(10).CenterItems();
  });
  ASSERT_TRUE(p);
  const ProbeNode* msg = p->FindByLabel("msg");
  EXPECT_FLOAT_EQ(msg->Rect.X, 25);
  EXPECT_FLOAT_EQ(msg->Rect.Width, 300 - 15 - 60 - 20);
  EXPECT_GE(msg->Lines.size(), 2u);
  EXPECT_FLOAT_EQ(p->FindByLabel("button")->Rect.X, 240);
}

TEST(LayoutTest, StylesInheritAndThemeRecordsApplyPerPass) {
  // Starts from the light theme although the probe is dark, so the second half also shows that an
  // installed theme replaces the default one entirely.
  Theme custom = StockLightTheme();
  custom.Text = Color::RGBA(1, 2, 3);
  custom.FontSize = 17;
  bool install = false;
  bool seen_dark = false;
  ProbeOptions o;
  o.Dark = true;
  auto made = Probe::New(
      [&](ViewContext& ctx) {
        seen_dark = ctx.DefaultTheme().Dark;
        // Installed before any element is built; the same pass already shows the custom colour and
        // size.
        if (install) ctx.SetTheme(custom);
        ctx.Column([&] {
          ctx.Text("plain");
          // The styles are set on the row, after its children are given, and the text must still
          // resolve to them. "plain" sits outside the row and keeps the theme's values.
          ctx.Row([&] { ctx.Text("inherited"); }).FontSize(20).TextColor(Color::RGBA(9, 9, 9)).Weight(700);
        });
      },
      o);
  ASSERT_TRUE(made);
  // The reference points into the probe owned by made, which must stay alive for the rest of the
  // test.
  Probe& p = **made;
  p.Pass();
  EXPECT_TRUE(seen_dark);
  EXPECT_EQ(p.FindText("plain")->TextColor, StockDarkTheme().Text);
  EXPECT_FLOAT_EQ(p.FindText("plain")->FontSize, StockDarkTheme().FontSize);
  EXPECT_EQ(p.FindText("inherited")->TextColor, Color::RGBA(9, 9, 9));
  EXPECT_FLOAT_EQ(p.FindText("inherited")->FontSize, 20);
  EXPECT_EQ(p.FindText("inherited")->Weight, 700);

  install = true;
  p.Pass();
  EXPECT_EQ(p.FindText("plain")->TextColor, custom.Text);
  EXPECT_FLOAT_EQ(p.FindText("plain")->FontSize, 17);
  EXPECT_EQ(p.InstalledTheme(), custom);
}

// Looks are compared with the theme's own entries instead of literal colours, so a palette change
// does not break the test. Find is used for the button and FindText for its label: disabling the
// button must disable the label too, and hovering changes the background after one pass.
TEST(LayoutTest, ButtonsShowTheirStateLooks) {
  auto made = Probe::New([&](ViewContext& ctx) {
    ctx.Row([&] {
      ctx.PrimaryButton("Save");
      ctx.Button("Cancel");
      ctx.Button("Off").Disabled();
    }).Gap(8);
  });
  ASSERT_TRUE(made);
  Probe& p = **made;
  p.Pass();
  const Theme& t = StockLightTheme();
  EXPECT_EQ(p.Find("Save")->Background, t.Accent);
  EXPECT_EQ(p.FindText("Save")->TextColor, t.OnAccent);
  EXPECT_EQ(p.Find("Cancel")->Background, t.Surface);
  EXPECT_FALSE(p.Find("Off")->Enabled);
  EXPECT_FALSE(p.FindText("Off")->Enabled);
  p.Hover(*p.Find("Save"));
  p.Pass();
  EXPECT_EQ(p.Find("Save")->Background, t.AccentHovered);
  EXPECT_TRUE(p.Find("Save")->Hovered);
}

}  // namespace
}  // namespace quorlex::platform::gui
