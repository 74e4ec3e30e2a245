/*
 * Table-driven tests for the pure rules that decide where the view's pages, frames, popups,
 * downloads and context-menu entries may go. Most cases check a URL against kApplication, the
 * origins the client treats as its own. originOf reduces a URL to the origin that the other rules
 * compare, so its cases show the string forms that later count as the same site. The two gesture
 * tests run a PressLedger and a RefusalBursts through a sequence of steps, so each expected value
 * depends on all the steps before it.
 */
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "web/context_menu.h"
#include "web/navigation_policy.h"
#include "web/popup_windows.h"
#include <optional>

#include "web/user_gestures.h"

namespace vm {
namespace {

TEST(OriginOf, SchemeHostAndPortOnly) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://app1.example.org/pc/velomark.html?o=1", "https://app1.example.org"},
      {"HTTPS://App1.Example.ORG:8443/x#y", "https://app1.example.org:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://host:443/a", "https://host"},       // default port names the same origin
      {"http://host:80?q", "http://host"},
      {"http://host:8080/a", "http://host:8080"},  // other ports do not
      {"https://user:pw@evil.example/", "https://evil.example"},
      {"https://good.example@evil.example/", "https://evil.example"},
      {"blob:https://app1.example.org/5e1c-77", "https://app1.example.org"},
      {"BLOB:https://evil.example:8443/5e1c", "https://evil.example:8443"},
      {"about:blank", ""},
      {"file:///tmp/x.html", ""},
      {"", ""},
  };
  // The URL is streamed into the failure message, so a failing row names itself.
  for (const auto& [url, origin] : cases) EXPECT_EQ(originOf(url), origin) << url;
}

// The second origin carries a non-default port, so the same host without ":8443" is a different
// origin and does not match it.
const std::vector<std::string> kApplication = {"https://app1.example.org",
                                               "https://app2.example.org:8443"};

TEST(NavigationPolicy, TopLevelPagesStayOnlyOnTheApplication) {
  const struct {
    const char* uri;
    bool stays;
  } cases[] = {
      {"https://app1.example.org/pc/velomark.html", true},
      {"https://APP2.example.org:8443/pc-qa/velomark.html?o=1", true},
      {"https://app2.example.org/pc/velomark.html", false},  // another port
      {"http://app1.example.org/pc/velomark.html", false},   // another scheme
      {"https://news.example.com/", false},
      {"https://app1.example.org@news.example.com/", false},
      {"about:blank", true},  // the offline page, the page left on closing
      {"blob:https://app1.example.org/77aa", true},
      {"blob:https://news.example.com/77aa", false},
      {"data:text/html,<p>hi", false},
      {"file:///home/me/Downloads/report.pdf", false},
      {"mailto:a@example.org", false},
      {"", false},
  };
  for (const auto& [uri, stays] : cases) EXPECT_EQ(staysInView(uri, kApplication), stays) << uri;
}

// Trace: before any press, spending press 0 fails. After one press, the latest may be spent once,
// and a repeat fails. After two more presses, the older one (latest-1) and then the latest each
// pass once. After three more presses, latest-2 passes once, and latest-1 still passes afterwards.
TEST(UserGestures, OnePressGivesOneHandOffAndOnlyTheLatestCounts) {
  // Each step: presses made before the hand-off, the press the hand-off is
  // made of (relative to the latest: 0 the latest, -1 the one before, or
  // none), and whether it goes ahead.
  const struct {
    int presses;
    std::optional<int> madeOf;
    bool allowed;
  } steps[] = {
      {0, std::nullopt, false},  // a script, before any press
      {1, 0, true},              // a click
      {0, 0, false},             // the same click again: a script's burst
      {0, 0, false},
      {0, std::nullopt, false},
      {2, -1, true},  // a redirect's final address, of the press that made its load
      {0, 0, true},   // the newer press is still there
      {0, -1, false},
      {3, -2, true},  // an older press unspent, but...
      {0, -2, false},
      {0, -1, true},  // ...one spent later goes once more; older ones not
      {0, -2, false},
  };
  PressLedger ledger;
  int step = 0;
  for (const auto& [presses, madeOf, allowed] : steps) {
    for (int i = 0; i < presses; ++i) ledger.pressed();
    // A hand-off made of no press is modelled as press 0. The ledger never grants it, since steps
    // with no offset always expect a refusal.
    const Press press = madeOf ? ledger.latest() + *madeOf : 0;
    EXPECT_EQ(ledger.spend(press), allowed) << "step " << step;
    ++step;
  }
}

// Each time is given in milliseconds and multiplied by 1000 before the call. A refusal is logged
// when more than a second has passed since the previous refusal: 1899 ms is not logged because it
// is within a second of 900, even though it is more than a second after 0. A refusal is also
// logged when the latest press differs from the one of the previous refusal: 2901 is logged only 1
// ms after 2900.
TEST(UserGestures, OnlyTheFirstRefusalOfABurstIsLogged) {
  constexpr std::int64_t kMs = 1000;
  const struct {
    std::int64_t atMs;
    Press latest;
    bool logged;
  } refusals[] = {
      {0, 0, true},       {1, 0, false},     {900, 0, false}, {1899, 0, false},  // one burst
      {2900, 0, true},                                                        // after a quiet second
      {2901, 1, true},                                                        // after a press
      {2902, 1, false},   {5000, 1, true},
  };
  RefusalBursts bursts;
  for (const auto& [atMs, latest, logged] : refusals)
    EXPECT_EQ(bursts.startsBurst(atMs * kMs, latest), logged) << atMs;
}

// No gesture is needed when either the URL or the referrer has an application origin. So a foreign
// file linked from the application page is free, but the same file with no referrer or a foreign
// referrer is not. A host that merely begins with an application host, such as
// app1.example.org.evil.example, still needs a gesture.
TEST(UserGestures, DownloadsOfPagesElsewhereNeedTheUsersGesture) {
  const struct {
    const char* url;
    const char* referrer;
    bool needsGesture;
  } cases[] = {
      {"https://app1.example.org/attachment?id=1", "", false},
      {"blob:https://app1.example.org/5e1c", "", false},
      {"https://files.example.net/a.pdf", "https://app2.example.org:8443/pc/velomark.html", false},
      {"https://files.example.net/a.pdf", "https://app1.example.org/", false},
      {"https://files.example.net/a.pdf", "", true},
      {"https://files.example.net/a.pdf", "https://evil.example/frame.html", true},
      {"blob:https://evil.example/5e1c", "https://evil.example/", true},
      {"data:application/octet-stream;base64,AAAA", "", true},
      {"data:text/plain,x", "https://app1.example.org/pc/velomark.html", false},
      {"https://app1.example.org.evil.example/x", "", true},
  };
  for (const auto& [url, referrer, needsGesture] : cases)
    EXPECT_EQ(downloadNeedsGesture(url, referrer, kApplication), needsGesture) << url;
}

// http and https pass in any case, and so do about:srcdoc, data and blob. Other schemes fail,
// including one that only starts with "https".
TEST(NavigationPolicy, OnlyWebAddressesLoadInAFrame) {
  const struct {
    const char* uri;
    bool loads;
  } cases[] = {
      {"https://news.example.com/", true}, {"HTTP://x.example/", true}, {"about:srcdoc", true},
      {"data:image/png;base64,AA", true},  {"blob:https://a/1", true},  {"mailto:a@example.org", false},
      {"file:///etc/passwd", false},       {"tel:+4930123", false},     {"httpsx://a/", false},
      {"", false},
  };
  for (const auto& [uri, loads] : cases) EXPECT_EQ(loadsInView(uri), loads) << uri;
}

// Only an empty URI, about:blank or an application origin opens in the client. about:srcdoc and
// every other scheme do not.
TEST(PopupWindows, OpenInTheClientOnlyForTheApplicationOrAnEmptyPage) {
  const struct {
    const char* uri;
    bool inClient;
  } cases[] = {
      {"", true},
      {"about:blank", true},
      {"https://app1.example.org/pc/compose.html", true},
      {"https://news.example.com/", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"file:///tmp/x.html", false},
  };
  for (const auto& [uri, inClient] : cases)
    EXPECT_EQ(opensInClient(uri, kApplication), inClient) << uri;
}

// Entries that navigate or open a new window are removed, while editing, copying, image download,
// spelling and inspection stay. The action is streamed as its number.
TEST(ContextMenu, EntriesThatLeaveTheApplicationGo) {
  for (int action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                     WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW})
    EXPECT_FALSE(keepsContextMenuEntry(action)) << action;
  for (int action : {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                     WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                     WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                     WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                     WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                     WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
                     WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
                     WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT})
    EXPECT_TRUE(keepsContextMenuEntry(action)) << action;
}

}  // namespace
}  // namespace vm
