// The page's notifications (the Notification API) on the desktop. The
// application's origins may notify from the start of each page, without
// asking, while the session has a notification service; every other origin,
// and every origin while there is none, is denied (a notification of the
// page then fails at once with its error event). A click on a notification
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
