/*
 * Keeps the gesture bookkeeping of one engine session. Key and button presses on watched views are
 * numbered in a PressLedger, and navigations the engine marks as gestures are tagged with the
 * latest press. Hand-offs and downloads go ahead only by spending a press not yet spent. pressOf
 * records each gestured navigation's URI so that a download started by it can later claim its
 * press through takePressOfNavigationTo. Refusals are logged only at the start of a burst, tracked
 * separately for hand-offs and downloads.
 */
#include "web/user_gestures.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "base/log.h"
#include "base/utf8.h"
#include "web/navigation_policy.h"

namespace vm {
namespace {

// A gap of one second of monotonic time between two refusals ends a burst.
constexpr std::int64_t kQuietUs = G_USEC_PER_SEC;
// Enough for the navigations of one press and those a page makes meanwhile.
constexpr std::size_t kKeptNavigations = 16;
// A data: URL carries a whole file; the log keeps its start.
constexpr std::size_t kMaxLoggedUrlBytes = 300;

// A URL of 300 bytes is logged whole; one of 301 bytes keeps its first 300 bytes and gains "...".
std::string loggedUrl(const std::string& url) {
  if (url.size() <= kMaxLoggedUrlBytes) return validUtf8(url);
  return validUtf8(url.substr(0, kMaxLoggedUrlBytes)) + "...";
}

// A missing request, header set or Referer each gives an empty referrer.
std::string refererOf(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referer ? referer : "";
}

}  // namespace

bool PressLedger::spend(Press press) {
  // With spent_ at 5, presses 3 and 5 are refused, while press 6 passes and makes spent_ 6. Press
  // 0, no gesture, never passes.
  if (press == 0 || press <= spent_) return false;
  spent_ = press;
  return true;
}

bool RefusalBursts::startsBurst(std::int64_t nowUs, Press latest) {
  // lastUs_ moves on every refusal, so quiet is counted from the previous refusal. Refusals every
  // half second with no press stay one burst however long they go on.
  const bool starts = !lastUs_ || nowUs - *lastUs_ >= kQuietUs || latest != latestAtLast_;
  lastUs_ = nowUs;
  latestAtLast_ = latest;
  return starts;
}

bool downloadNeedsGesture(const std::string& url, const std::string& referrer,
                          const std::vector<std::string>& appOrigins) {
  auto isApplication = [&appOrigins](const std::string& address) {
    const std::string origin = originOf(address);
    return !origin.empty() &&
           std::find(appOrigins.begin(), appOrigins.end(), origin) != appOrigins.end();
  };
  // Either end being the application is enough; an address without an origin never is.
  return !isApplication(url) && !isApplication(referrer);
}

UserGestures& UserGestures::of(WebKitWebContext* session) {
  static constexpr const char* kKey = "velomark-user-gestures";
  // Attached to the session under a fixed key and deleted by the destroy notify when the session
  // goes; later calls get the same object.
  if (auto* known = static_cast<UserGestures*>(g_object_get_data(G_OBJECT(session), kKey)))
    return *known;
  auto* made = new UserGestures;
  g_object_set_data_full(G_OBJECT(session), kKey, made,
                         [](gpointer data) { delete static_cast<UserGestures*>(data); });
  return *made;
}

void UserGestures::watch(WebKitWebView* view, const std::vector<std::string>& appOrigins) {
  // Dropping an earlier watch first keeps a view's presses from counting twice.
  forget(view);
  // Ahead of the view's own handlers, which take the event to the page.
  views_[view] = {&appOrigins,
                  g_signal_connect(view, "button-press-event", G_CALLBACK(onPress), this),
                  g_signal_connect(view, "key-press-event", G_CALLBACK(onPress), this)};
}

void UserGestures::forget(WebKitWebView* view) {
  auto found = views_.find(view);
  if (found == views_.end()) return;
  g_signal_handler_disconnect(view, found->second.buttonHandler);
  g_signal_handler_disconnect(view, found->second.keyHandler);
  views_.erase(found);
}

int UserGestures::onPress(void*, GdkEvent* event, void* self) {
  static_cast<UserGestures*>(self)->countPress(event);
  return FALSE;
}

void UserGestures::countPress(GdkEvent* event) {
  const GdkEventType type = gdk_event_get_event_type(event);
  // A modifier alone is no press, so Ctrl held before a click adds none.
  if (type == GDK_KEY_PRESS && event->key.is_modifier) return;
  if (type != GDK_KEY_PRESS && type != GDK_BUTTON_PRESS) return;  // double clicks come as well
  const std::uint32_t time = gdk_event_get_time(event);
  // An event with the same type and timestamp as the last counted one is the same key passed
  // through again, and is counted once.
  if (type == lastEventType_ && time == lastEventTime_) return;
  lastEventType_ = type;
  lastEventTime_ = time;
  ledger_.pressed();
}

Press UserGestures::pressOf(WebKitNavigationAction* action) {
  if (!webkit_navigation_action_is_user_gesture(action)) return 0;
  const Press press = ledger_.latest();
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Only navigations with a press and an address are kept; past 16 entries the oldest is dropped.
  if (press != 0 && uri) {
    made_.push_back({uri, press});
    if (made_.size() > kKeptNavigations) made_.pop_front();
  }
  return press;
}

Press UserGestures::takePressOfNavigationTo(const std::string& uri) {
  // Searches newest first, so the latest navigation to uri wins; erasing the entry lets its press
  // be taken once. std::next(found).base() is the forward iterator to the found element.
  auto found = std::find_if(made_.rbegin(), made_.rend(),
                            [&uri](const Made& made) { return made.uri == uri; });
  if (found == made_.rend()) return 0;
  const Press press = found->press;
  made_.erase(std::next(found).base());
  return press;
}

bool UserGestures::allowHandOff(Press press, const std::string& uri) {
  if (ledger_.spend(press)) return true;
  refuse(handOffRefusals_, "WARN: Refused to open [" + loggedUrl(uri) +
                               "] without a user's gesture (the burst's other refusals are not "
                               "logged)");
  return false;
}

bool UserGestures::allowDownload(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uriText = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = uriText ? uriText : "";
  auto watched = views_.find(webkit_download_get_web_view(download));
  static const std::vector<std::string> kNone;
  // A download from an unwatched view has no application origins, so it always needs a gesture.
  const std::vector<std::string>& appOrigins =
      watched == views_.end() ? kNone : *watched->second.appOrigins;
  if (!downloadNeedsGesture(uri, refererOf(download), appOrigins)) return true;
  // takePressOfNavigationTo gives 0 when no gestured navigation to this address was kept, and
  // spend refuses 0.
  if (ledger_.spend(takePressOfNavigationTo(uri))) return true;
  refuse(downloadRefusals_, "WARN: Refused the download of [" + loggedUrl(uri) +
                                "]: a page outside the application started it without a "
                                "user's gesture");
  return false;
}

void UserGestures::refuse(RefusalBursts& bursts, const std::string& line) {
  // Passing the latest press lets a press made since the last refusal open a new, logged burst.
  if (bursts.startsBurst(g_get_monotonic_time(), ledger_.latest())) writeLog(line);
}

}  // namespace vm
