// The application's own popups: a page of the application that opens a
// window (window.open, a link with a target) to one of the application's
// origins, or to an empty page it then writes itself (a print preview, a
// message popped out of the main window), gets a window of the client that
// shares the main view's session (its cookies, its storage). Such a window
// has no bridge functions; its own popups follow the same rule. A new window
// anywhere else goes to the system instead, on the user's gesture
// (user_gestures.h). A popup is closed as the main window is
// (web/page_close.h): its page may ask the user to stay, and its pagehide
// and unload handlers run before the window goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitSettings WebKitSettings;

namespace vm {

// Whether a new window for uri opens in the client: an empty address,
// about:blank, or one of appOrigins.
bool opensInClient(const std::string& uri, const std::vector<std::string>& appOrigins);

class PopupWindows {
 public:
  using UrlHandler = std::function<void(const std::string& url)>;

  // appOrigins and elsewhere outlive the popups; every popup window closes
  // when this goes. The popups' views take settings.
  PopupWindows(WebKitWebView* owner, WebKitSettings* settings,
               const std::vector<std::string>& appOrigins, const UrlHandler& elsewhere);
  ~PopupWindows();
  PopupWindows(const PopupWindows&) = delete;
  PopupWindows& operator=(const PopupWindows&) = delete;

  // The main window's close request: the page of each popup in turn runs its
  // beforeunload handlers (and may have the user asked); agreed() once every
  // one agreed, at once without popups. Never when one was kept: a later
  // request asks them all again.
  void askToClose(std::function<void()> agreed);
  // The run ends: every popup window hides, its page is left (its pagehide
  // and unload handlers run) and it goes; no new one opens. left() once all
  // are gone.
  void leaveAll(std::function<void()> left);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
