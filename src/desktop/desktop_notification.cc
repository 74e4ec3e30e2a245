#include "desktop/desktop_notification.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/notification_text.h"
#include "desktop/single_instance_native.h"

namespace vm {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action key of a click on the notification itself.
constexpr const char* kDefaultKey = "default";
constexpr const char* kButtonKeyPrefix = "button-";
// The reason NotificationClosed gives for a CloseNotification call.
constexpr guint32 kClosedByCall = 3;

std::string buttonKey(std::size_t index) { return kButtonKeyPrefix + std::to_string(index); }

// The bus daemon's answer, or none; it answers at once (a bus that does not
// within a second is taken as having no service).
GVariant* askBus(GDBusConnection* bus, const char* method, GVariant* parameters,
                 const char* answer) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, parameters,
                                     G_VARIANT_TYPE(answer), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                     nullptr);
}

// Straight to the desktop's notification service rather than through
// GNotification: only the service's own signals tell a click from a
// dismissal, and GNotification reports no dismissal at all.
class FreedesktopNotifier : public DesktopNotifier {
 public:
  FreedesktopNotifier(GDBusConnection* bus, std::string appId)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), appId_(std::move(appId)),
        cancellable_(g_cancellable_new()) {
    // With the service's well-known name as the sender, the bus delivers
    // only what its owner sends: no other program can click for the user.
    signals_ = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, nullptr, kPath,
                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                                  this, nullptr);
  }

  ~FreedesktopNotifier() override {
    g_cancellable_cancel(cancellable_);
    g_dbus_connection_signal_unsubscribe(bus_, signals_);
    g_object_unref(cancellable_);
    g_object_unref(bus_);
  }

  FreedesktopNotifier(const FreedesktopNotifier&) = delete;
  FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

  void addAction(const std::string& name, ActionHandler handler) override {
    actions_[name] = std::move(handler);
  }

  void send(const std::string& id, const DesktopNotification& notification) override {
    Shown& shown = shown_[id];
    shown.notification = notification;
    shown.withdrawn = false;
    // One call at a time per notification, so that the replacement names
    // the id that the service gave the first one.
    if (shown.onItsWay) {
      shown.again = true;
    } else if (capabilities_ != Capabilities::kKnown) {
      shown.onItsWay = true;
      waitingForCapabilities_.push_back(id);
      askCapabilities();
    } else {
      notify(id, shown);
    }
  }

  void withdraw(const std::string& id) override {
    auto found = shown_.find(id);
    if (found == shown_.end()) return;
    if (found->second.onItsWay) {
      found->second.withdrawn = true;  // closed once the service has named it
      return;
    }
    closeOnDesktop(found->second.serverId);
    forget(found);
  }

  bool serviceThere() override {
    g_autoptr(GVariant) owned = askBus(bus_, "NameHasOwner", g_variant_new("(s)", kService), "(b)");
    gboolean running = FALSE;
    if (owned) g_variant_get(owned, "(b)", &running);
    if (running) return true;
    g_autoptr(GVariant) startable = askBus(bus_, "ListActivatableNames", nullptr, "(as)");
    if (!startable) return false;
    g_autofree const char** names = nullptr;
    g_variant_get(startable, "(^a&s)", &names);
    for (const char** name = names; name && *name; ++name)
      if (g_strcmp0(*name, kService) == 0) return true;
    return false;
  }

 private:
  struct Shown {
    DesktopNotification notification;
    guint32 serverId = 0;  // 0 until the service has answered
    bool onItsWay = false;
    bool again = false;      // sent again while on its way
    bool withdrawn = false;  // withdrawn while on its way
    std::string activationToken;
  };
  using ShownMap = std::map<std::string, Shown>;

  struct NotifyCall {
    FreedesktopNotifier* notifier;
    std::string id;
  };

  enum class Capabilities { kUnknown, kAsked, kKnown };

  // Once, at the first notification rather than at start-up: asking starts
  // the service when the bus activates it, and a run may never notify.
  void askCapabilities() {
    if (capabilities_ != Capabilities::kUnknown) return;
    capabilities_ = Capabilities::kAsked;
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                           onCapabilities, this);
  }

  static void onCapabilities(GObject* bus, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // notifier gone
    static_cast<FreedesktopNotifier*>(self)->capabilitiesKnown(answer);
  }

  // A service that does not answer is taken as one that renders markup: an
  // escaped body shown as text is still the page's text, where markup
  // rendered is a stranger's link in the desktop's own message.
  void capabilitiesKnown(GVariant* answer) {
    capabilities_ = Capabilities::kKnown;
    bodyMarkup_ = true;
    if (answer) {
      g_autofree const char** names = nullptr;
      g_variant_get(answer, "(^a&s)", &names);
      bodyMarkup_ = g_strv_contains(names, "body-markup");
    }
    for (const std::string& id : std::exchange(waitingForCapabilities_, {})) {
      auto found = shown_.find(id);
      if (found == shown_.end()) continue;
      found->second.onItsWay = false;
      found->second.again = false;
      if (found->second.withdrawn)
        forget(found);
      else
        notify(id, found->second);
    }
  }

  void notify(const std::string& id, Shown& shown) {
    const DesktopNotification& n = shown.notification;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (!n.defaultAction.empty()) {
      g_variant_builder_add(&actions, "s", kDefaultKey);
      g_variant_builder_add(&actions, "s", "");
    }
    for (std::size_t i = 0; i < n.buttons.size(); ++i) {
      g_variant_builder_add(&actions, "s", buttonKey(i).c_str());
      g_variant_builder_add(&actions, "s", n.buttons[i].label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop shows the application's name and icon from its entry.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(appId_.c_str()));
    const char* appName = g_get_application_name();
    const std::string title = notificationTitle(n.title);
    const std::string body = notificationBody(n.body, bodyMarkup_);
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", appName ? appName : "", shown.serverId, "",
                      title.c_str(), body.c_str(), &actions, &hints, -1);
    shown.onItsWay = true;
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                           onNotified, new NotifyCall{this, id});
  }

  static void onNotified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // notifier gone
    call->notifier->notified(call->id, answer);
  }

  void notified(const std::string& id, GVariant* answer) {
    auto found = shown_.find(id);
    if (found == shown_.end()) return;
    Shown& shown = found->second;
    shown.onItsWay = false;
    if (!answer) {  // no service to take it
      if (shown.withdrawn) return forget(found);
      return goneFromDesktop(found);
    }
    g_variant_get(answer, "(u)", &shown.serverId);
    byServerId_[shown.serverId] = id;
    if (shown.withdrawn) {
      closeOnDesktop(shown.serverId);
      forget(found);
    } else if (std::exchange(shown.again, false)) {
      notify(id, shown);
    }
  }

  void closeOnDesktop(guint32 serverId) {
    if (serverId == 0) return;
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", serverId), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }

  void forget(ShownMap::iterator found) {
    if (found->second.serverId) byServerId_.erase(found->second.serverId);
    shown_.erase(found);
  }

  // Forgotten before its owner hears of it: the owner may withdraw or send
  // again from its handler.
  void goneFromDesktop(ShownMap::iterator found) {
    std::function<void()> gone = std::move(found->second.notification.gone);
    forget(found);
    if (gone) gone();
  }

  ShownMap::iterator byServer(guint32 serverId) {
    auto id = byServerId_.find(serverId);
    return id == byServerId_.end() ? shown_.end() : shown_.find(id->second);
  }

  static void onSignal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                       GVariant* parameters, gpointer self) {
    auto* notifier = static_cast<FreedesktopNotifier*>(self);
    guint32 serverId = 0;
    if (g_str_equal(name, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const char* key = nullptr;
      g_variant_get(parameters, "(u&s)", &serverId, &key);
      notifier->invoked(serverId, key);
    } else if (g_str_equal(name, "ActivationToken") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      const char* token = nullptr;
      g_variant_get(parameters, "(u&s)", &serverId, &token);
      if (auto found = notifier->byServer(serverId); found != notifier->shown_.end())
        found->second.activationToken = token;
    } else if (g_str_equal(name, "NotificationClosed") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &serverId, &reason);
      notifier->closed(serverId, reason);
    }
  }

  void invoked(guint32 serverId, const std::string& key) {
    auto found = byServer(serverId);
    if (found == shown_.end()) return;
    const DesktopNotification& n = found->second.notification;
    const NotificationButton* chosen = nullptr;
    NotificationButton byDefault{"", n.defaultAction, n.defaultTarget};
    if (key == kDefaultKey && !n.defaultAction.empty()) {
      chosen = &byDefault;
    } else {
      for (std::size_t i = 0; i < n.buttons.size(); ++i)
        if (buttonKey(i) == key) chosen = &n.buttons[i];
    }
    if (!chosen) return;
    auto action = actions_.find(chosen->action);
    if (action == actions_.end()) return;
    // Copies: the handler may send or withdraw notifications.
    const ActionHandler handler = action->second;
    const std::string target = chosen->target;
    const std::string token = found->second.activationToken;
    handler(target, token);
  }

  void closed(guint32 serverId, guint32 reason) {
    auto found = byServer(serverId);
    if (found == shown_.end()) return;
    if (reason == kClosedByCall) return forget(found);
    goneFromDesktop(found);
  }

  GDBusConnection* bus_;
  std::string appId_;
  GCancellable* cancellable_;
  guint signals_ = 0;
  std::map<std::string, ActionHandler> actions_;
  ShownMap shown_;
  std::map<guint32, std::string> byServerId_;
  Capabilities capabilities_ = Capabilities::kUnknown;
  bool bodyMarkup_ = true;
  std::vector<std::string> waitingForCapabilities_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> makeDesktopNotifier(SingleInstance& instance) {
  GApplication* app = SingleInstanceNative::application(instance);
  // GApplication also registers without a session bus, as an instance of
  // its own; there is then no desktop to notify.
  if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app))
    return nullptr;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* appId = g_application_get_application_id(app);
  if (!bus || !appId) return nullptr;
  return std::make_shared<FreedesktopNotifier>(bus, appId);
}

}  // namespace vm
