// The engine's context menu, made for one application in a window: what is
// useful stays (copy, paste, select all, copy link or image, spelling, the
// inspector when the developer tools are on), nothing in it leaves the
// application, and Reload runs the client's own reload.
#pragma once

#include <functional>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

// Whether the engine's menu entry of that action (a WebKitContextMenuAction)
// stays: not the history's, not Stop, not the ones that open a link, frame,
// image, video or sound as a page of its own.
bool keepsContextMenuEntry(int engineAction);

class ContextMenu {
 public:
  // reload runs when the user chooses Reload; it outlives the menu.
  ContextMenu(WebKitWebView* view, const std::function<void()>& reload);
  ~ContextMenu();
  ContextMenu(const ContextMenu&) = delete;
  ContextMenu& operator=(const ContextMenu&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
