// The application's own popups: a page of the application that opens a
// window (window.open, a link with a target) to one of the application's
// origins, or to an empty page it then writes itself (a print preview, a
// message popped out of the main window), gets a window of the client that
// shares the main view's session (its cookies, its storage). Such a window
// has no bridge functions; its own popups follow the same rule. A new window
// anywhere else goes to the system instead, on the user's gesture
// (user_gestures.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

// Whether a new window for uri opens in the client: an empty address,
// about:blank, or one of appOrigins.
bool opensInClient(const std::string& uri, const std::vector<std::string>& appOrigins);

class PopupWindows {
 public:
  using UrlHandler = std::function<void(const std::string& url)>;

  // appOrigins and elsewhere outlive the popups; every popup window closes
  // when this goes.
  PopupWindows(WebKitWebView* owner, const std::vector<std::string>& appOrigins,
               const UrlHandler& elsewhere);
  ~PopupWindows();
  PopupWindows(const PopupWindows&) = delete;
  PopupWindows& operator=(const PopupWindows&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
