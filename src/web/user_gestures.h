// What the client does on a page's behalf outside the window (an address
// handed to the browser or the mail program, a file that a page elsewhere
// saves) needs the user's word: a navigation that the engine counts as the
// user's gesture, made of a real press of a key or a mouse button on one of
// the client's views that nothing has spent yet. A script's clicks carry no
// gesture however many they are, and one press is spent by one hand-off.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitDownload WebKitDownload;
typedef union _GdkEvent GdkEvent;

namespace vm {

// The presses of a session, numbered as they come; 0 is none.
using Press = std::uint64_t;

// Which press a hand-off may spend: the latest, once. A press spent, or
// one older than a spent one, gives nothing more.
class PressLedger {
 public:
  void pressed() { ++latest_; }
  Press latest() const { return latest_; }
  // Whether a hand-off made of press goes ahead; one that does spends it.
  bool spend(Press press);

 private:
  Press latest_ = 0;
  Press spent_ = 0;
};

// A script refused once tries again at once, hundreds of times: the log has
// the first refusal of each burst. A burst ends after a quiet second or with
// the next press.
class RefusalBursts {
 public:
  // Whether a refusal at nowUs (monotonic microseconds), with latest the
  // newest press then, is the first of its burst.
  bool startsBurst(std::int64_t nowUs, Press latest);

 private:
  std::optional<std::int64_t> lastUs_;
  Press latestAtLast_ = 0;
};

// Whether a download of url needs the user's gesture: it does unless the
// address, or the page that asked for it (referrer, empty when unknown), is
// one of appOrigins. A data: address has no origin of its own.
bool downloadNeedsGesture(const std::string& url, const std::string& referrer,
                          const std::vector<std::string>& appOrigins);

// The presses and the gesture-made navigations of one engine session, which
// all the client's views of the application share.
class UserGestures {
 public:
  // The session's own, made on first use and gone with the session.
  static UserGestures& of(WebKitWebContext* session);

  // Counts the presses that reach view's widget; appOrigins (which outlives
  // the watch) says what is the application for view's downloads.
  void watch(WebKitWebView* view, const std::vector<std::string>& appOrigins);
  void forget(WebKitWebView* view);

  // The press a navigation is made of: 0 unless the engine counts it as the
  // user's gesture. Kept for the load or download it starts.
  Press pressOf(WebKitNavigationAction* action);
  // The press of the latest navigation to uri made of one, which only the
  // load or download it started may take; 0 when none.
  Press takePressOfNavigationTo(const std::string& uri);

  // Whether uri goes to the system for a navigation made of press; a yes
  // spends the press, a refusal is logged.
  bool allowHandOff(Press press, const std::string& uri);
  // Whether the engine's download goes ahead (downloadNeedsGesture); a
  // refusal is logged.
  bool allowDownload(WebKitDownload* download);

 private:
  struct Watched {
    const std::vector<std::string>* appOrigins;
    unsigned long buttonHandler;
    unsigned long keyHandler;
  };
  struct Made {
    std::string uri;
    Press press;
  };

  static int onPress(void* widget, GdkEvent* event, void* self);
  void countPress(GdkEvent* event);
  void refuse(RefusalBursts& bursts, const std::string& line);

  PressLedger ledger_;
  RefusalBursts handOffRefusals_;
  RefusalBursts downloadRefusals_;
  std::map<WebKitWebView*, Watched> views_;
  std::deque<Made> made_;  // the latest few, newest last
  // The engine passes a key the page left alone through the widget again.
  std::uint32_t lastEventTime_ = 0;
  int lastEventType_ = -1;
};

}  // namespace vm
