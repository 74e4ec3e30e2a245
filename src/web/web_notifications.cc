#include "web/web_notifications.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/log.h"
#include "desktop/desktop_notification.h"
#include "desktop/notification_rate.h"
#include "web/page_scripts.h"

namespace vm {
namespace {

// The application action that a click on a page's notification runs, with
// the notification's number as its target.
constexpr const char* kClickAction = "web-notification";

std::string desktopId(guint64 number) { return "web-" + std::to_string(number); }

// The origin of uri as the engine writes it, "" for none.
std::string originOf(const char* uri) {
  if (!uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  g_autofree char* text = webkit_security_origin_to_string(origin);
  webkit_security_origin_unref(origin);
  return text ? text : "";
}

double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

// A list of the engine's origins for origins; the caller frees it.
GList* securityOrigins(const std::vector<std::string>& origins) {
  GList* list = nullptr;
  for (const std::string& origin : origins)
    list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
  return g_list_reverse(list);
}

void freeSecurityOrigins(GList* list) {
  g_list_free_full(list, [](gpointer origin) {
    webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin));
  });
}

}  // namespace

struct WebNotifications::Impl {
  Impl(WebKitWebContext* c, const std::vector<std::string>& o, std::shared_ptr<DesktopNotifier> n);
  void showFrom(WebKitWebView* v, std::function<void(const std::string&)> p);
  ~Impl();

  void lookForService();
  void grant();
  bool isApplicationPage() const;
  void decide(WebKitPermissionRequest* request);
  void show(WebKitNotification* notification);
  void clicked(const std::string& target, const std::string& activationToken);
  void dismissed(guint64 number);
  void closed(WebKitNotification* notification);

  static void onInitialize(WebKitWebContext*, gpointer impl);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer impl);
  static gboolean onShow(WebKitWebView*, WebKitNotification* notification, gpointer impl);
  static void onClosed(WebKitNotification* notification, gpointer impl);

  WebKitWebContext* context;
  WebKitWebView* view = nullptr;
  const std::vector<std::string>& origins;
  std::shared_ptr<DesktopNotifier> notifier;
  std::function<void(const std::string& activationToken)> present;
  bool serviceThere = false;  // as found when the last web process started
  NotificationRate rate;
  // The notifications on the desktop by their number, each referenced.
  std::map<guint64, WebKitNotification*> shown;
};

WebNotifications::Impl::Impl(WebKitWebContext* c, const std::vector<std::string>& o,
                             std::shared_ptr<DesktopNotifier> n)
    : context(c), origins(o), notifier(std::move(n)) {
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(onInitialize), this);
  lookForService();
  grant();
}

// Asked of the bus as a web process starts (seldom), not at every page.
void WebNotifications::Impl::lookForService() {
  serviceThere = notifier && notifier->serviceThere();
}

void WebNotifications::Impl::showFrom(WebKitWebView* v,
                                      std::function<void(const std::string&)> p) {
  view = v;
  present = std::move(p);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), this);
  g_signal_connect(view, "show-notification", G_CALLBACK(onShow), this);
  if (notifier)
    notifier->addAction(kClickAction, [this](const std::string& target, const std::string& token) {
      clicked(target, token);
    });
}

WebNotifications::Impl::~Impl() {
  if (notifier && view)
    notifier->addAction(kClickAction, [](const std::string&, const std::string&) {});
  g_signal_handlers_disconnect_by_data(context, this);
  if (view) g_signal_handlers_disconnect_by_data(view, this);
  // The page that would hear of them is gone with the view.
  for (auto& [number, notification] : shown) {
    notifier->withdraw(desktopId(number));
    g_signal_handlers_disconnect_by_data(notification, this);
    g_object_unref(notification);
  }
}

// The grants go to the web processes of the session that start from now on
// (the engine asks again as it starts each). Origins are denied outright
// rather than left to ask, so that a notification fails at once when the
// desktop cannot show it.
void WebNotifications::Impl::grant() {
  const bool allowed = serviceThere;
  const std::vector<std::string> none;
  GList* granted = securityOrigins(allowed ? origins : none);
  GList* denied = securityOrigins(allowed ? none : origins);
  webkit_web_context_initialize_notification_permissions(context, granted, denied);
  freeSecurityOrigins(granted);
  freeSecurityOrigins(denied);
}

// By the view's page: the engine's request does not name the frame that
// asks. (A frame of another origin is not asked about: the engine denies it
// itself.)
bool WebNotifications::Impl::isApplicationPage() const {
  const std::string page = originOf(webkit_web_view_get_uri(view));
  return !page.empty() && std::any_of(origins.begin(), origins.end(), [&page](const std::string& o) {
    return originOf(o.c_str()) == page;
  });
}

// The engine asks when the page requests with a gesture, whatever the grant
// its web process started with; the application's origins get theirs again
// while the desktop can show it.
void WebNotifications::Impl::decide(WebKitPermissionRequest* request) {
  if (serviceThere && isApplicationPage()) {
    webkit_permission_request_allow(request);
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  writeLog(std::string("Notification permission denied to [") + (uri ? uri : "") + "]");
  webkit_permission_request_deny(request);
}

void WebNotifications::Impl::show(WebKitNotification* notification) {
  const guint64 number = webkit_notification_get_id(notification);
  const NotificationRate::Verdict verdict = rate.take(monotonicSeconds());
  if (verdict != NotificationRate::Verdict::kShow) {
    if (verdict == NotificationRate::Verdict::kDropFirst) {
      const char* uri = webkit_web_view_get_uri(view);
      writeLog(std::string("Notifications of [") + (uri ? uri : "") + "] dropped: more than " +
               std::to_string(static_cast<int>(NotificationRate::kBurst)) + " at once, then more than " +
               std::to_string(static_cast<int>(NotificationRate::kPerSecond)) + " a second");
    }
    webkit_notification_close(notification);
    return;
  }
  DesktopNotification desktop;
  desktop.title = webkit_notification_get_title(notification) ?: "";
  desktop.body = webkit_notification_get_body(notification) ?: "";
  desktop.defaultAction = kClickAction;
  desktop.defaultTarget = std::to_string(number);
  desktop.gone = [this, number] { dismissed(number); };
  if (!shown.count(number)) {
    shown[number] = WEBKIT_NOTIFICATION(g_object_ref(notification));
    g_signal_connect(notification, "closed", G_CALLBACK(onClosed), this);
  }
  notifier->send(desktopId(number), desktop);
}

// A desktop notification goes away once clicked: the page hears both.
void WebNotifications::Impl::clicked(const std::string& target, const std::string& activationToken) {
  auto found = std::find_if(shown.begin(), shown.end(), [&target](const auto& entry) {
    return std::to_string(entry.first) == target;
  });
  if (found == shown.end()) return;
  g_autoptr(WebKitNotification) notification = WEBKIT_NOTIFICATION(g_object_ref(found->second));
  if (present) present(activationToken);
  webkit_notification_clicked(notification);
  webkit_notification_close(notification);
}

// Dismissed by the user, expired, or refused by the desktop: the page hears
// of its end.
void WebNotifications::Impl::dismissed(guint64 number) {
  auto found = shown.find(number);
  if (found == shown.end()) return;
  g_autoptr(WebKitNotification) notification = WEBKIT_NOTIFICATION(g_object_ref(found->second));
  webkit_notification_close(notification);
}

void WebNotifications::Impl::closed(WebKitNotification* notification) {
  const guint64 number = webkit_notification_get_id(notification);
  auto found = shown.find(number);
  if (found == shown.end()) return;
  notifier->withdraw(desktopId(number));
  g_signal_handlers_disconnect_by_data(found->second, this);
  g_object_unref(found->second);
  shown.erase(found);
}

void WebNotifications::Impl::onInitialize(WebKitWebContext*, gpointer impl) {
  static_cast<Impl*>(impl)->lookForService();
  static_cast<Impl*>(impl)->grant();
}

gboolean WebNotifications::Impl::onPermission(WebKitWebView*, WebKitPermissionRequest* request,
                                              gpointer impl) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  static_cast<Impl*>(impl)->decide(request);
  return TRUE;
}

gboolean WebNotifications::Impl::onShow(WebKitWebView*, WebKitNotification* notification,
                                        gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (!self->notifier) return FALSE;
  self->show(notification);
  return TRUE;
}

void WebNotifications::Impl::onClosed(WebKitNotification* notification, gpointer impl) {
  static_cast<Impl*>(impl)->closed(notification);
}

WebNotifications::WebNotifications(WebKitWebContext* context,
                                   const std::vector<std::string>& origins,
                                   std::shared_ptr<DesktopNotifier> notifier)
    : impl_(std::make_unique<Impl>(context, origins, std::move(notifier))) {}

void WebNotifications::showFrom(WebKitWebView* view,
                                std::function<void(const std::string&)> present) {
  impl_->showFrom(view, std::move(present));
}

WebNotifications::~WebNotifications() = default;

void WebNotifications::originsChanged() { impl_->grant(); }

// web_notifications.js takes every built-in it uses before the page's
// scripts run, so that a page that replaces them (Promise, Reflect,
// String.prototype ...) changes nothing of what it does.
const char* WebNotifications::pageScript() { return scripts::kNotificationsPage; }

}  // namespace vm
