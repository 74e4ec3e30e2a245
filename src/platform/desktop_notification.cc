#include "platform/desktop_notification.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/single_instance_native.h"

namespace vm {
namespace {

// The desktop's notification service; the desktops that have another (GNOME
// Shell's org.gtk.Notifications) own this name as well.
constexpr const char* kNotificationService = "org.freedesktop.Notifications";

std::string applicationAction(const std::string& name) { return "app." + name; }

// One notification on its way out. It goes once the session bus has a
// service to take it: one that owns the name, or one the bus starts for it,
// as the notification itself would start it. Without one GLib would write a
// warning on standard error and show nothing; the client stays quiet
// instead.
class PendingNotification {
 public:
  // Takes shown.
  static void start(GApplication* app, const std::string& id, GNotification* shown) {
    auto* pending = new PendingNotification(app, id, shown);
    pending->ask("NameHasOwner", g_variant_new("(s)", kNotificationService), "(b)", onOwner);
  }

  ~PendingNotification() {
    g_object_unref(shown_);
    g_object_unref(app_);
  }
  PendingNotification(const PendingNotification&) = delete;
  PendingNotification& operator=(const PendingNotification&) = delete;

 private:
  PendingNotification(GApplication* app, std::string id, GNotification* shown)
      : app_(G_APPLICATION(g_object_ref(app))), id_(std::move(id)), shown_(shown) {}

  void ask(const char* method, GVariant* parameters, const char* answer, GAsyncReadyCallback then) {
    g_dbus_connection_call(g_application_get_dbus_connection(app_), "org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
                           G_VARIANT_TYPE(answer), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, then, this);
  }

  // The answer of the bus, or none when it refused (no service to start).
  static GVariant* answerOf(GObject* bus, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    return g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  }

  static void onOwner(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
    g_autoptr(GVariant) answer = answerOf(bus, result);
    if (!answer) return;
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    if (owned) return pending->send();
    pending.release()->ask("StartServiceByName", g_variant_new("(su)", kNotificationService, 0u),
                           "(u)", onStarted);
  }

  static void onStarted(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
    g_autoptr(GVariant) answer = answerOf(bus, result);
    if (answer) pending->send();
  }

  void send() { g_application_send_notification(app_, id_.c_str(), shown_); }

  GApplication* app_;
  std::string id_;
  GNotification* shown_;
};

// GNotification through the registered GApplication: GLib picks the
// desktop's service (the portal, org.gtk.Notifications or
// org.freedesktop.Notifications) and, when the user clicks, activates the
// named action of the application, in this process.
class ApplicationNotifier : public DesktopNotifier {
 public:
  explicit ApplicationNotifier(GApplication* app) : app_(G_APPLICATION(g_object_ref(app))) {}

  ~ApplicationNotifier() override {
    unwatch();
    for (const std::string& name : actions_)
      g_action_map_remove_action(G_ACTION_MAP(app_), name.c_str());
    g_object_unref(app_);
  }

  ApplicationNotifier(const ApplicationNotifier&) = delete;
  ApplicationNotifier& operator=(const ApplicationNotifier&) = delete;

  void addAction(const std::string& name, ActionHandler handler) override {
    GSimpleAction* action = g_simple_action_new(name.c_str(), G_VARIANT_TYPE_STRING);
    // The handler lives as long as the action: the application's action
    // map may keep it after this notifier, and drops it when replaced.
    g_signal_connect_data(
        action, "activate", G_CALLBACK(onActivate), new ActionHandler(std::move(handler)),
        [](gpointer data, GClosure*) { delete static_cast<ActionHandler*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
    if (std::find(actions_.begin(), actions_.end(), name) == actions_.end())
      actions_.push_back(name);
  }

  void send(const std::string& id, const DesktopNotification& notification) override {
    GNotification* shown = g_notification_new(notification.title.c_str());
    if (!notification.body.empty()) g_notification_set_body(shown, notification.body.c_str());
    if (!notification.defaultAction.empty())
      g_notification_set_default_action_and_target(
          shown, applicationAction(notification.defaultAction).c_str(), "s",
          notification.defaultTarget.c_str());
    for (const NotificationButton& button : notification.buttons)
      g_notification_add_button_with_target(shown, button.label.c_str(),
                                            applicationAction(button.action).c_str(), "s",
                                            button.target.c_str());
    PendingNotification::start(app_, id, shown);
  }

  void withdraw(const std::string& id) override {
    g_application_withdraw_notification(app_, id.c_str());
  }

  void watchService(std::function<void(bool available)> changed) override {
    unwatch();
    serviceChanged_ = std::move(changed);
    // Auto-start: a service that the bus starts on demand counts as there,
    // as it is for a notification sent.
    watch_ = g_bus_watch_name_on_connection(
        g_application_get_dbus_connection(app_), kNotificationService,
        G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
        [](GDBusConnection*, const char*, const char*, gpointer self) {
          static_cast<ApplicationNotifier*>(self)->tellService(true);
        },
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<ApplicationNotifier*>(self)->tellService(false);
        },
        this, nullptr);
  }

 private:
  void unwatch() {
    if (watch_) g_bus_unwatch_name(std::exchange(watch_, 0u));
  }

  void tellService(bool available) {
    if (serviceChanged_) serviceChanged_(available);
  }

  static void onActivate(GSimpleAction*, GVariant* parameter, gpointer handler) {
    // An action of the application can be activated by any program on the
    // session bus; the parameter's type is checked by GIO, not its value.
    if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
    (*static_cast<ActionHandler*>(handler))(g_variant_get_string(parameter, nullptr));
  }

  GApplication* app_;
  std::vector<std::string> actions_;
  std::function<void(bool)> serviceChanged_;
  guint watch_ = 0;
};

}  // namespace

std::shared_ptr<DesktopNotifier> makeDesktopNotifier(SingleInstance& instance) {
  GApplication* app = SingleInstanceNative::application(instance);
  // GApplication also registers without a session bus, as an instance of
  // its own; its notifications would then go nowhere (GLib complains).
  if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app) ||
      !g_application_get_dbus_connection(app))
    return nullptr;
  return std::make_shared<ApplicationNotifier>(app);
}

}  // namespace vm
