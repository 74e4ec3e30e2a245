#include "desktop/input_dialog_layout.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vm {
namespace {

constexpr int kWidth = 350;
constexpr int kMargin = 10;
constexpr int kPromptHeight = 100;
constexpr int kFieldHeight = 25;
constexpr int kButtonWidth = 40;
constexpr int kButtonHeight = 25;
// Between the field and the button, and below the button.
constexpr int kGap = 5;

// How much smaller the prompt may be drawn at the default text size.
constexpr double kPromptFontScales[] = {1.0, 0.9, 0.8, 0.7};
// Text scales this close to 1 are the default text size, measured.
constexpr double kDefaultTextScale = 1.01;

int widthAt(double textScale, int mostWidth) {
  const int scaled = static_cast<int>(std::lround(kWidth * std::max(1.0, textScale)));
  return mostWidth > 0 ? std::max(kWidth, std::min(scaled, mostWidth)) : scaled;
}

// At the default text size the prompt box keeps its height; the first of
// the text sizes that fits it.
double fittingPromptFontScale(const InputDialogNeeds& needs, int width) {
  for (double scale : kPromptFontScales)
    if (needs.promptHeight(width, scale) <= kPromptHeight) return scale;
  return kPromptFontScales[std::size(kPromptFontScales) - 1];
}

}  // namespace

InputDialogLayout inputDialogLayout(const InputDialogNeeds& needs) {
  InputDialogLayout layout;
  layout.width = widthAt(needs.textScale, needs.mostWidth);
  const int inner = layout.width - 2 * kMargin;
  const int fieldHeight = std::max(kFieldHeight, needs.fieldHeight);
  const int buttonWidth = std::min(inner, std::max(kButtonWidth, needs.buttonWidth));
  const int buttonHeight = std::max(kButtonHeight, needs.buttonHeight);
  const int belowPrompt = kMargin + fieldHeight + kGap + buttonHeight + kGap;

  const bool atDefaultSize = needs.textScale < kDefaultTextScale;
  int promptHeight = kPromptHeight;
  if (needs.promptHeight && atDefaultSize) {
    layout.promptFontScale = fittingPromptFontScale(needs, inner);
  } else if (needs.promptHeight) {
    promptHeight = std::max(promptHeight, needs.promptHeight(inner, 1.0));
  }
  if (needs.mostHeight > 0)
    promptHeight =
        std::max(kPromptHeight, std::min(promptHeight, needs.mostHeight - kMargin - belowPrompt));

  layout.prompt = {kMargin, kMargin, inner, promptHeight};
  layout.field = {kMargin, kMargin + promptHeight + kMargin, inner, fieldHeight};
  // At the default size the button keeps its place where a font makes its
  // caption a little wider than 40 pixels; at a larger size it is centred.
  const int buttonX =
      atDefaultSize ? (layout.width - kButtonWidth) / 2 : (layout.width - buttonWidth) / 2;
  layout.button = {buttonX, layout.field.y + fieldHeight + kGap, buttonWidth, buttonHeight};
  layout.height = layout.button.y + buttonHeight + kGap;
  return layout;
}

}  // namespace vm
