#include "platform/desktop_notification.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <set>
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
// The ids of the notifications on their way out; one withdrawn meanwhile
// leaves the set and is not sent.
using OnTheirWay = std::shared_ptr<std::multiset<std::string>>;

class PendingNotification {
 public:
  // Takes shown.
  static void start(GApplication* app, const std::string& id, GNotification* shown,
                    OnTheirWay onTheirWay) {
    onTheirWay->insert(id);
    auto* pending = new PendingNotification(app, id, shown, std::move(onTheirWay));
    pending->ask("NameHasOwner", g_variant_new("(s)", kNotificationService), "(b)", onOwner);
  }

  ~PendingNotification() {
    if (auto found = onTheirWay_->find(id_); found != onTheirWay_->end()) onTheirWay_->erase(found);
    g_object_unref(shown_);
    g_object_unref(app_);
  }
  PendingNotification(const PendingNotification&) = delete;
  PendingNotification& operator=(const PendingNotification&) = delete;

 private:
  PendingNotification(GApplication* app, std::string id, GNotification* shown,
                      OnTheirWay onTheirWay)
      : app_(G_APPLICATION(g_object_ref(app))), id_(std::move(id)), shown_(shown),
        onTheirWay_(std::move(onTheirWay)) {}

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

  void send() {
    if (onTheirWay_->count(id_)) g_application_send_notification(app_, id_.c_str(), shown_);
  }

  GApplication* app_;
  std::string id_;
  GNotification* shown_;
  OnTheirWay onTheirWay_;
};

// GNotification through the registered GApplication: GLib picks the
// desktop's service (the portal, org.gtk.Notifications or
// org.freedesktop.Notifications) and, when the user clicks, activates the
// named action of the application, in this process.
class ApplicationNotifier : public DesktopNotifier {
 public:
  explicit ApplicationNotifier(GApplication* app) : app_(G_APPLICATION(g_object_ref(app))) {}

  ~ApplicationNotifier() override {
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
    PendingNotification::start(app_, id, shown, onTheirWay_);
  }

  void withdraw(const std::string& id) override {
    onTheirWay_->erase(id);
    g_application_withdraw_notification(app_, id.c_str());
  }

  bool serviceThere() override {
    GDBusConnection* bus = g_application_get_dbus_connection(app_);
    g_autoptr(GVariant) owned = askBus(bus, "NameHasOwner",
                                       g_variant_new("(s)", kNotificationService), "(b)");
    gboolean running = FALSE;
    if (owned) g_variant_get(owned, "(b)", &running);
    if (running) return true;
    g_autoptr(GVariant) startable = askBus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!startable) return false;
    g_autofree const char** names = nullptr;
    g_variant_get(startable, "(^a&s)", &names);
    for (const char** name = names; name && *name; ++name)
      if (g_strcmp0(*name, kNotificationService) == 0) return true;
    return false;
  }

 private:
  // The bus daemon's answer, or none; it answers at once (a bus that does
  // not within a second is taken as having no service).
  static GVariant* askBus(GDBusConnection* bus, const char* method, GVariant* parameters,
                          const char* answer) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters,
                                       G_VARIANT_TYPE(answer), G_DBUS_CALL_FLAGS_NONE, 1000,
                                       nullptr, nullptr);
  }

  static void onActivate(GSimpleAction*, GVariant* parameter, gpointer handler) {
    // An action of the application can be activated by any program on the
    // session bus; the parameter's type is checked by GIO, not its value.
    if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
    (*static_cast<ActionHandler*>(handler))(g_variant_get_string(parameter, nullptr));
  }

  GApplication* app_;
  std::vector<std::string> actions_;
  OnTheirWay onTheirWay_ = std::make_shared<std::multiset<std::string>>();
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
