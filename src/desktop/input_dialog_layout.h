// Where the input dialog's prompt, field and button go at the user's text
// size. The layout's numbers (350 by 180, a 330 by 100 prompt, a 330 by 25
// field, a centred 40 by 25 button) are those of the default text size,
// where a prompt that would not fit is drawn a little smaller (down to a
// legible limit) before it has to scroll. A larger text size makes the
// dialog wider by the same factor and every part as large as its content
// needs, the prompt at the user's size, so no line of it is cut and no part
// covers another.
#pragma once

#include <functional>

namespace vm {

struct DialogBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const DialogBox&) const = default;
};

struct InputDialogNeeds {
  // The user's text size over the default one (1.0 at the default size).
  double textScale = 1.0;
  // The prompt's height when wrapped to a given width and drawn at
  // fontScale times the user's text size.
  std::function<int(int width, double fontScale)> promptHeight;
  int fieldHeight = 0;
  int buttonWidth = 0;
  int buttonHeight = 0;
  // The screen's usable area: the dialog grows no larger (the prompt
  // scrolls beyond it).
  int mostWidth = 0;
  int mostHeight = 0;
};

struct InputDialogLayout {
  int width = 0;
  int height = 0;
  // The prompt's text size, relative to the user's.
  double promptFontScale = 1.0;
  DialogBox prompt;
  DialogBox field;
  DialogBox button;
};

InputDialogLayout inputDialogLayout(const InputDialogNeeds& needs);

}  // namespace vm
