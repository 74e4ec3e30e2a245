#include "desktop/input_dialog_layout.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// A prompt of lines lines of lineHeight pixels that wraps to one more line
// for every 100 pixels of width it lacks below wideEnough (both at the
// user's text size).
InputDialogNeeds needsAt(double scale, int lines, int lineHeight, int wideEnough) {
  InputDialogNeeds needs;
  needs.textScale = scale;
  needs.promptHeight = [=](int width, double fontScale) {
    const int wide = static_cast<int>(wideEnough * fontScale);
    const int wrapped = width >= wide ? 0 : (wide - width + 99) / 100;
    return static_cast<int>((lines + wrapped) * lineHeight * fontScale);
  };
  needs.fieldHeight = static_cast<int>(23 * scale);
  needs.buttonWidth = static_cast<int>(30 * scale);
  needs.buttonHeight = static_cast<int>(23 * scale);
  needs.mostWidth = 1600;
  needs.mostHeight = 1200;
  return needs;
}

bool overlaps(const DialogBox& a, const DialogBox& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void expectInside(const DialogBox& box, const InputDialogLayout& layout) {
  EXPECT_GE(box.x, 0);
  EXPECT_GE(box.y, 0);
  EXPECT_LE(box.x + box.width, layout.width);
  EXPECT_LE(box.y + box.height, layout.height);
}

TEST(InputDialogLayout, DefaultTextSizeGivesTheFixedLayout) {
  struct Case {
    int lines;
    double promptFontScale;
  };
  const Case cases[] = {
      {4, 1.0},  // five lines of 17 pixels fit the 100-pixel prompt box
      {5, 0.9},  // six do at nine tenths of the size
      {6, 0.8},
      {40, 0.7},  // no smaller than that: the prompt scrolls
  };
  for (const auto& [lines, promptFontScale] : cases) {
    SCOPED_TRACE(::testing::Message() << lines << " lines");
    const InputDialogLayout layout = inputDialogLayout(needsAt(1.0, lines, 17, 420));
    EXPECT_EQ(layout.width, 350);
    EXPECT_EQ(layout.height, 180);
    EXPECT_EQ(layout.promptFontScale, promptFontScale);
    EXPECT_EQ(layout.prompt, (DialogBox{10, 10, 330, 100}));
    EXPECT_EQ(layout.field, (DialogBox{10, 120, 330, 25}));
    EXPECT_EQ(layout.button, (DialogBox{155, 150, 40, 25}));
  }
  // A font whose caption needs a few pixels more keeps the button in place.
  InputDialogNeeds wider = needsAt(1.0, 4, 17, 420);
  wider.buttonWidth = 44;
  EXPECT_EQ(inputDialogLayout(wider).button, (DialogBox{155, 150, 44, 25}));
}

TEST(InputDialogLayout, LargerTextGrowsEveryPartAndNothingOverlaps) {
  struct Case {
    double scale;
    int lineHeight;
    int wideEnough;
    int width;
  };
  const Case cases[] = {
      {1.25, 21, 525, 438},
      {1.5, 26, 630, 525},
      {2.0, 34, 840, 700},
  };
  for (const auto& [scale, lineHeight, wideEnough, width] : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    const InputDialogNeeds needs = needsAt(scale, 4, lineHeight, wideEnough);
    const InputDialogLayout layout = inputDialogLayout(needs);
    EXPECT_EQ(layout.width, width);
    EXPECT_EQ(layout.promptFontScale, 1.0) << "the prompt at the user's size";
    EXPECT_EQ(layout.prompt.height, std::max(100, needs.promptHeight(layout.prompt.width, 1.0)));
    EXPECT_GE(layout.field.height, needs.fieldHeight);
    EXPECT_GE(layout.button.width, needs.buttonWidth);
    EXPECT_GE(layout.button.height, needs.buttonHeight);
    EXPECT_EQ(layout.button.x * 2 + layout.button.width, layout.width) << "centred";
    EXPECT_FALSE(overlaps(layout.prompt, layout.field));
    EXPECT_FALSE(overlaps(layout.field, layout.button));
    EXPECT_FALSE(overlaps(layout.prompt, layout.button));
    for (const DialogBox& box : {layout.prompt, layout.field, layout.button})
      expectInside(box, layout);
  }
}

TEST(InputDialogLayout, AHugePromptStopsGrowingAtTheScreenAndScrolls) {
  InputDialogNeeds needs = needsAt(3.0, 400, 51, 1050);
  needs.mostWidth = 800;
  needs.mostHeight = 600;
  const InputDialogLayout layout = inputDialogLayout(needs);
  EXPECT_EQ(layout.width, 800);
  EXPECT_EQ(layout.height, 600);
  EXPECT_EQ(layout.promptFontScale, 1.0);
  EXPECT_LT(layout.prompt.height, needs.promptHeight(layout.prompt.width, 1.0));
  EXPECT_FALSE(overlaps(layout.prompt, layout.field));
}

TEST(InputDialogLayout, TheFixedSizeIsTheLeastWhateverTheScreen) {
  struct Case {
    double scale;
    int mostWidth, mostHeight;
  };
  const Case cases[] = {
      {0.8, 0, 0},      // smaller text, a screen of unknown size
      {0.8, 200, 100},  // a screen smaller than the layout still gets all of it
      {2.0, 200, 100},
  };
  for (const auto& [scale, mostWidth, mostHeight] : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale << " screen " << mostWidth);
    InputDialogNeeds needs = needsAt(scale, 2, 12, 100);
    needs.mostWidth = mostWidth;
    needs.mostHeight = mostHeight;
    const InputDialogLayout layout = inputDialogLayout(needs);
    EXPECT_EQ(layout.width, 350);
    EXPECT_GE(layout.height, 180);
    EXPECT_EQ(layout.prompt.height, 100);
  }
}

}  // namespace
}  // namespace vm
