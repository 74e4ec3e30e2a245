#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "web/context_menu.h"
#include "web/navigation_policy.h"
#include "web/popup_windows.h"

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
  for (const auto& [url, origin] : cases) EXPECT_EQ(originOf(url), origin) << url;
}

const std::vector<std::string> kApplication = {"https://app1.example.org",
                                               "https://app2.example.org:8443"};

TEST(NavigationPolicy, TopLevelPagesStayOnlyOnTheApplication) {
  const struct {
    const char* uri;
    bool redirectedByApplication;
    bool stays;
  } cases[] = {
      {"https://app1.example.org/pc/velomark.html", false, true},
      {"https://APP2.example.org:8443/pc-qa/velomark.html?o=1", false, true},
      {"https://app2.example.org/pc/velomark.html", false, false},  // another port
      {"http://app1.example.org/pc/velomark.html", false, false},   // another scheme
      {"https://news.example.com/", false, false},
      {"https://login.example.com/sso", true, true},  // the application's servers sent it there
      {"about:blank", false, true},                   // the offline page, the page left on closing
      {"blob:https://app1.example.org/77aa", false, true},
      {"blob:https://news.example.com/77aa", false, false},
      {"data:text/html,<p>hi", false, false},
      {"file:///home/me/Downloads/report.pdf", false, false},
      {"file:///home/me/x", true, false},  // never a file, whoever sent the view there
      {"mailto:a@example.org", false, false},
      {"", false, false},
  };
  for (const auto& [uri, redirected, stays] : cases)
    EXPECT_EQ(staysInView({uri, redirected}, kApplication), stays) << uri;
}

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
