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
};

class DesktopNotifier {
 public:
  using ActionHandler = std::function<void(const std::string& target)>;

  virtual ~DesktopNotifier() = default;
  // An action that notifications can name; called on the main thread.
  // Adding a name again replaces its handler.
  virtual void addAction(const std::string& name, ActionHandler handler) = 0;
  // Shows notification under id, in place of one shown under the same id.
  // Nothing comes back: a desktop without a notification service shows
  // nothing.
  virtual void send(const std::string& id, const DesktopNotification& notification) = 0;
  // Takes the notification of id away, when it is still shown.
  virtual void withdraw(const std::string& id) = 0;
  // Whether the session has a notification service now: one running, or
  // one the bus starts when asked. Asks the bus and waits for its answer.
  virtual bool serviceThere() = 0;
};

// Notifications of the client's application on the session bus (whichever
// service the desktop has: its own, or org.freedesktop.Notifications).
// nullptr when this process has no such application (no session bus, or a
// later start that hands over to the running client).
std::shared_ptr<DesktopNotifier> makeDesktopNotifier(SingleInstance& instance);

}  // namespace vm
