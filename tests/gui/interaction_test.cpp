// Input through the headless probe: clicks, presses, drags, keys, hover
// states across passes, tooltips and text selection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/gui/probe.h"

namespace quorlex::platform::gui {
namespace {

// Builds a probe around the view and turns a failed construction into a recorded test failure plus
// a null pointer, so callers assert on the result before using it. The views capture test locals
// by reference and run again on each Pass, so those locals are declared before the probe and must
// stay alive as long as passes are run.
std::unique_ptr<Probe> Make(ViewFunc view) {
  auto p = Probe::New(std::move(view));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(p) << p.error().message();
  return p ? std::move(*p) : nullptr;
}

TEST(InteractionTest, AClickRunsTheHandlerOnceAndItsEffectShowsInTheNextPass) {
  int clicks = 0;
  auto p = Make([&](ViewContext& ctx) {
    ctx.Column([&] {
      ctx.Text("count " + std::to_string(clicks));
      ctx.PrimaryButton("Start").OnClick([&] { ++clicks; });
    }).Padding(20).Gap(8);
  });
  ASSERT_TRUE(p);
  // A pass has to run before the first Find: the elements exist only once the view has been run
  // and laid out.
  p->Pass();
  p->Click(*p->Find("Start"));
  p->Pass();
  EXPECT_EQ(clicks, 1);
  p->Pass();
  p->Pass();
  EXPECT_EQ(clicks, 1);  // hovering afterwards clicks nothing
  EXPECT_NE(p->FindText("count 1"), nullptr);
}

// Three clicks give two log entries. "Retry" logs only "retry", so the row behind it stays silent;
// the disabled "Off" logs nothing and does not pass the click on to the row; the text has no
// handler of its own, so its click reaches the row.
TEST(InteractionTest, TheInnermostElementTakesTheClick) {
  std::vector<std::string> log;
  bool disabled = true;
  auto p = Make([&](ViewContext& ctx) {
    ctx.Row([&] {
      ctx.Button("Retry").OnClick([&] { log.push_back("retry"); });
      ctx.Button("Off").Disabled(disabled).OnClick([&] { log.push_back("off"); });
      ctx.Text("body");
    }).OnClick([&] { log.push_back("row"); }).Padding(10).Gap(10).Label("row");
  });
  ASSERT_TRUE(p);
  p->Pass();
  p->Click(*p->Find("Retry"));
  p->Pass();
  p->Click(*p->Find("Off"));
  p->Pass();
  p->Click(*p->FindText("body"));
  p->Pass();
  EXPECT_EQ(log, (std::vector<std::string>{"retry", "row"}));
  // The view reads this flag through its reference, so a pass is needed between the change and the
  // click for the button to be built enabled.
  disabled = false;
  p->Pass();
  p->Click(*p->Find("Off"));
  p->Pass();
  EXPECT_EQ(log.back(), "off");
}

TEST(InteractionTest, ClippedAwayElementsAreNeitherShownNorClickable) {
  int clicks = 0;
  auto p = Make([&](ViewContext& ctx) {
    // The box takes 50 of the column's 60 and the gap adds 20, so the button would start at 70,
    // wholly below the clipped area.
    ctx.Column([&] {
      ctx.Box().Width(100).Height(50).Label("inside");
      ctx.Button("Hidden").OnClick([&] { ++clicks; }).Label("hidden");
    }).Width(120).Height(60).Clip().Gap(20);
  });
  ASSERT_TRUE(p);
  p->Pass();
  EXPECT_TRUE(p->FindByLabel("inside")->Visible);
  const ProbeNode hidden = *p->FindByLabel("hidden");
  EXPECT_FALSE(hidden.Visible);
  EXPECT_GE(hidden.Rect.Y, 60);  // laid out below the clip, not squeezed in
  p->Click(hidden);
  p->Pass();
  EXPECT_EQ(clicks, 0);
}

TEST(InteractionTest, RightAndDoubleClicksReachTheirHandlers) {
  int right = 0, doubles = 0, clicks = 0;
  auto p = Make([&](ViewContext& ctx) {
    ctx.Column([&] {
      ctx.Box().Width(28).Height(28).Label("dot");
    }).Fill().OnDoubleClick([&] { ++doubles; }).OnRightClick([&] { ++right; }).OnClick([&] { ++clicks; });
  });
  ASSERT_TRUE(p);
  p->Pass();
  // Copied by value because the same node is the target again after another pass, which rebuilds
  // the elements.
  const ProbeNode dot = *p->FindByLabel("dot");
  p->DoubleClick(dot);
  p->Pass();
  EXPECT_EQ(doubles, 1);  // a double click on a child reports on the element that asks
  // A double click also counts as two plain clicks, so handlers for both on one element must
  // tolerate running together.
  EXPECT_EQ(clicks, 2);
  p->RightClick(dot);
  p->Pass();
  EXPECT_EQ(right, 1);
  EXPECT_EQ(doubles, 1);
}

// The first drag starts on the title, inside the drag region, and moves the window by its full
// distance. The second starts on the button, so the window must still stand at 30, 12 afterwards,
// and since the release is 40 to the side it is not a click either.
TEST(InteractionTest, DragRegionsMoveTheWindowButButtonsInsideDoNot) {
  int clicks = 0;
  auto p = Make([&](ViewContext& ctx) {
    ctx.Row([&] {
      ctx.Text("Title");
      ctx.Spacer();
      ctx.Button("Pin").OnClick([&] { ++clicks; });
    }).FillWidth().Height(52).Padding(0, 12).CenterItems().DragRegion();
  });
  ASSERT_TRUE(p);
  p->Pass();
  p->Drag(*p->FindText("Title"), 30, 12);
  p->Pass();
  EXPECT_EQ(p->WindowMoved(), (Point{30, 12}));
  p->Drag(*p->Find("Pin"), 40, 0);
  p->Pass();
  EXPECT_EQ(p->WindowMoved(), (Point{30, 12}));
  EXPECT_EQ(clicks, 0);  // released away from the button
}

TEST(InteractionTest, StatesSurvivePassesUnderTheirKeys) {
  std::vector<int> ids = {1, 2, 3};
  std::vector<int> hovered_seen;
  auto p = Make([&](ViewContext& ctx) {
    ctx.Column([&] {
      for (int id : ids) {
        // The key is set just before the row it belongs to. It ties hover state to the id instead
        // of the position in the column, which is what lets row 2 be recognised after a row is
        // inserted above it.
        ctx.Key(static_cast<uint64_t>(id));
        El row = ctx.Row([&] { ctx.Text("row " + std::to_string(id)); }).FillWidth().Height(30);
        // Hovered is asked while the view is still being built, so it answers from state settled
        // before this pass's layout. That is why a moved row still reports hover once.
        if (row.Hovered()) {
          hovered_seen.push_back(id);
          row.Background(Color::RGBA(200, 0, 0));
        }
      }
    }).FillWidth();
  });
  ASSERT_TRUE(p);
  p->Pass();
  p->Hover(*p->Find("row 2"));
  p->Pass();
  p->Pass();
  ASSERT_FALSE(hovered_seen.empty());
  EXPECT_EQ(hovered_seen.back(), 2);
  // A row is inserted above: the pointer stays, row 2's key keeps its state for
  // the pass in which it moved, and then the row now under the pointer takes over.
  ids = {0, 1, 2, 3};
  // Cleared so that front() is the first row seen in the pass after the insertion. Rows are 30
  // high: the pointer stays between 30 and 60, where row 2 was and row 1 now lies.
  hovered_seen.clear();
  p->Pass();
  ASSERT_FALSE(hovered_seen.empty());
  EXPECT_EQ(hovered_seen.front(), 2);
  p->Pass();
  EXPECT_EQ(hovered_seen.back(), 1);
  EXPECT_EQ(p->Find("row 1")->Background, Color::RGBA(200, 0, 0));
}

TEST(InteractionTest, TooltipsWaitForTheirDelay) {
  auto p = Make([&](ViewContext& ctx) {
    ctx.Button("Pin").Tooltip("Keep on top");
  });
  ASSERT_TRUE(p);
  p->Pass();
  p->Hover(*p->Find("Pin"));
  p->Pass();
  EXPECT_EQ(p->Find("Pin")->Tooltip, "Keep on top");
  EXPECT_FALSE(p->Find("Pin")->TooltipShown);
  // Exactly the delay is enough for the tooltip to show, so the limit is inclusive.
  p->Advance(StockLightTheme().TooltipDelay);
  p->Pass();
  EXPECT_TRUE(p->Find("Pin")->TooltipShown);
  p->Leave();
  p->Pass();
  EXPECT_FALSE(p->Find("Pin")->TooltipShown);
}

// Key takes the node it is aimed at, and that node ends up focused. Aiming at "other", which has
// no key handler, still takes the focus from "field", and the Escape is not delivered to the old
// holder.
TEST(InteractionTest, KeysGoToTheFocusedElement) {
  std::vector<KeyCode> keys;
  auto p = Make([&](ViewContext& ctx) {
    ctx.Column([&] {
      ctx.Box().Width(100).Height(40).Label("field").OnKey([&](const KeyEvent& e) { keys.push_back(e.Key); });
      ctx.Box().Width(100).Height(40).Label("other");
    });
  });
  ASSERT_TRUE(p);
  p->Pass();
  p->Key(*p->FindByLabel("field"), {KeyCode::Enter});
  p->Pass();
  EXPECT_TRUE(p->FindByLabel("field")->Focused);
  p->Key(*p->FindByLabel("other"), {KeyCode::Escape});
  p->Pass();
  EXPECT_EQ(keys, std::vector<KeyCode>{KeyCode::Enter});
  EXPECT_FALSE(p->FindByLabel("field")->Focused);
}

TEST(InteractionTest, SelectedTextIsCopied) {
  const std::string text = "Prices broke above the previous high.";
  auto p = Make([&](ViewContext& ctx) {
    ctx.Column([&] {
      ctx.Text(text).Selectable().FontSize(14).Label("sel");
      ctx.Box().Width(50).Height(20).Label("other");
    }).Padding(10);
  });
  ASSERT_TRUE(p);
  p->Pass();
  // Dragging right by the whole width runs past the end of the text, so the selection must reach
  // the last character. The checks ask for a non-empty, shorter ending of the text and not for an
  // exact cut. A failed ASSERT in here leaves only the lambda, not the test.
  auto select_second_half = [&] {
    p->Advance(std::chrono::seconds(1));  // no double click with what came before
    const ProbeNode sel = *p->FindByLabel("sel");
    p->Drag(sel, sel.Rect.Width, 0);
    p->Pass();
    ASSERT_TRUE(p->FindByLabel("sel")->Focused);
    p->Key(*p->FindByLabel("sel"), {KeyCode::C, true});
    p->Pass();
    ASSERT_FALSE(p->Clipboard().empty());
    EXPECT_TRUE(text.ends_with(p->Clipboard())) << p->Clipboard();
    EXPECT_LT(p->Clipboard().size(), text.size());
  };
  select_second_half();
  p->Key(*p->FindByLabel("sel"), {KeyCode::A, true});
  p->Pass();
  p->Key(*p->FindByLabel("sel"), {KeyCode::C, true});
  p->Pass();
  EXPECT_EQ(p->Clipboard(), text);

  // The clipboard already holds the full text at this point. Copying a part first makes sure that
  // the full text found below comes from the double click.
  select_second_half();
  p->Advance(std::chrono::seconds(1));
  p->DoubleClick(*p->FindByLabel("sel"));
  p->Pass();
  p->Key(*p->FindByLabel("sel"), {KeyCode::C, true});
  p->Pass();
  EXPECT_EQ(p->Clipboard(), text);

  // A click elsewhere ends the selection: nothing more is copied.
  select_second_half();
  // The copy key is aimed at the text again after the click elsewhere, so an unchanged clipboard
  // shows that the selection itself is gone.
  std::string before = p->Clipboard();
  p->Click(*p->FindByLabel("other"));
  p->Pass();
  p->Key(*p->FindByLabel("sel"), {KeyCode::C, true});
  p->Pass();
  EXPECT_EQ(p->Clipboard(), before);
}

TEST(InteractionTest, HandlersCanWriteTheClipboard) {
  auto p = Make([&](ViewContext& ctx) {
    // The handler keeps its own copy of the context because it runs after the view has returned;
    // mutable allows non-const calls on that copy.
    ctx.Button("Copy both").OnClick([ctx]() mutable { ctx.CopyText("original\ntranslation"); });
  });
  ASSERT_TRUE(p);
  p->Pass();
  EXPECT_EQ(p->Clipboard(), "");
  p->Click(*p->Find("Copy both"));
  p->Pass();
  EXPECT_EQ(p->Clipboard(), "original\ntranslation");
}

}  // namespace
}  // namespace quorlex::platform::gui
