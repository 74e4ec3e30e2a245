// The page's notifications (the Notification API) on the desktop. The
// application's origins may notify from the start of each page, without
// asking, while the session has a notification service; every other origin,
// and every origin while there is none, is denied (a notification of the
// page then fails at once with its error event). The application's origins
// are also granted what they ask for, with or without a gesture. A page
// gets a few notifications a second at most; the rest fail with their close
// event, and each flood is logged once. A click on a notification
// brings the window forward and reaches the page as the notification's
// click, then its close; a notification dismissed on the desktop reaches
// the page as its close; the page's close() takes it off the desktop, and
// so does the end of the view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace vm {

class DesktopNotifier;

class WebNotifications {
 public:
  // The grants for the web processes of context, which must be made before
  // the first of them starts: a process keeps those it started with.
  // origins are the application's, read again at originsChanged(); they
  // outlive this. Without a notifier every origin is denied.
  WebNotifications(WebKitWebContext* context, const std::vector<std::string>& origins,
                   std::shared_ptr<DesktopNotifier> notifier);
  ~WebNotifications();
  WebNotifications(const WebNotifications&) = delete;
  WebNotifications& operator=(const WebNotifications&) = delete;

  // The script for the page's world, at document start before any script
  // of the page: requestPermission() answers "granted" where the page's
  // permission already is (the engine answers "denied" to a request made
  // without a gesture, whatever the grant), and a NUL in a notification's
  // title or body becomes U+FFFD (past the engine, the texts end at a NUL).
  static const char* pageScript();

  void originsChanged();
  // The notifications of view's pages go to the desktop from now on; a
  // click calls present (which outlives this) first, with the activation
  // token that the desktop gave with the click ("" for none).
  void showFrom(WebKitWebView* view, std::function<void(const std::string&)> present);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
