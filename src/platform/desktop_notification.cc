#include "platform/desktop_notification.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "platform/single_instance_native.h"

namespace vm {
namespace {

std::string applicationAction(const std::string& name) { return "app." + name; }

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
    g_application_send_notification(app_, id.c_str(), shown);
    g_object_unref(shown);
  }

  void withdraw(const std::string& id) override {
    g_application_withdraw_notification(app_, id.c_str());
  }

 private:
  static void onActivate(GSimpleAction*, GVariant* parameter, gpointer handler) {
    // An action of the application can be activated by any program on the
    // session bus; the parameter's type is checked by GIO, not its value.
    if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
    (*static_cast<ActionHandler*>(handler))(g_variant_get_string(parameter, nullptr));
  }

  GApplication* app_;
  std::vector<std::string> actions_;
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
