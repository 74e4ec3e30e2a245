// The find bar over the view (Ctrl+F): typing searches the page as the user
// types, Enter and Down go to the next match, Shift+Enter and Up to the
// previous one, the number of matches is shown, and Escape closes the bar
// and gives the keyboard back to the page.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkOverlay GtkOverlay;

namespace vm {

// The bar's words for count matches (English, like the client's other
// texts of the desktop).
std::string matchCountText(unsigned count);

class FindBar {
 public:
  // The bar lies in overlay, above view, which it searches.
  FindBar(WebKitWebView* view, GtkOverlay* overlay);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // Shows the bar with the keyboard in its field, the last search selected.
  void open();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
