// Notifications in the desktop's notification area, with actions that come
// back to the client when the user clicks a notification or one of its
// buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

class SingleInstance;

struct NotificationButton {
  std::string label;
  std::string action;  // a name given to DesktopNotifier::addAction
  std::string target;  // what the action receives
};

struct DesktopNotification {
  std::string title;
  std::string body;
  // The action that a click on the notification itself runs, with its
  // target; none when empty.
  std::string defaultAction;
  std::string defaultTarget;
  std::vector<NotificationButton> buttons;
  // Called on the main thread when the notification goes without a click
  // and without withdraw(): the user dismissed it, it expired, or the
  // desktop could not take it.
  std::function<void()> gone;
};

class DesktopNotifier {
 public:
  // target as the notification named it; activationToken lets the window
  // that the action brings forward take the focus ("" when the desktop gave
  // none).
  using ActionHandler =
      std::function<void(const std::string& target, const std::string& activationToken)>;

  virtual ~DesktopNotifier() = default;
  // An action that notifications can name; called on the main thread.
  // Adding a name again replaces its handler.
  virtual void addAction(const std::string& name, ActionHandler handler) = 0;
  // Shows notification under id, in place of one shown under the same id.
  // A desktop without a notification service shows nothing (gone is
  // called).
  virtual void send(const std::string& id, const DesktopNotification& notification) = 0;
  // Takes the notification of id away, when it is still shown.
  virtual void withdraw(const std::string& id) = 0;
  // Whether the session has a notification service now: one running, or
  // one the bus starts when asked. Asks the bus and waits for its answer.
  virtual bool serviceThere() = 0;
};

// Notifications through the desktop's notification service on the session
// bus of the client's application (org.freedesktop.Notifications, which
// every desktop's service owns). nullptr when this process has no such
// application (no session bus, or a later start that hands over to the
// running client).
std::shared_ptr<DesktopNotifier> makeDesktopNotifier(SingleInstance& instance);

}  // namespace vm
