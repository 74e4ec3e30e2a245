// What stays in a view of the application and what goes to the system: the
// application's own origins load in the window; a top-level page anywhere
// else, a mail address or a dropped file never replaces the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

// The scheme://host[:port] part of url, lower-cased scheme and host, without
// the default port; empty when url has no host. A blob: address has the
// origin of the address inside it.
std::string originOf(const std::string& url);

// Whether the engine loads uri in a frame at all: http, https, about, data
// and blob. Anything else (mailto:, file:, tel:) is the system's to open.
bool loadsInView(std::string_view uri);

// A top-level page the view is about to show.
struct TopLevelPage {
  std::string uri;
  // The load followed redirects, and each of them was answered by one of
  // the application's origins.
  bool redirectedByApplication = false;
};

// Whether the page stays in the view: it comes from one of appOrigins, is an
// about: page (the client's own pages), or the application's servers sent
// the view there. Everything else is handed to the system.
bool staysInView(const TopLevelPage& page, const std::vector<std::string>& appOrigins);

// Watches the navigations of one view and keeps its top-level page on the
// application: a navigation elsewhere is stopped and its address handed to
// elsewhere(). Frames inside the page may load what they like.
class NavigationPolicy {
 public:
  using UrlHandler = std::function<void(const std::string& url)>;

  // appOrigins is read at each decision; both outlive the policy.
  NavigationPolicy(WebKitWebView* view, const std::vector<std::string>& appOrigins,
                   const UrlHandler& elsewhere);
  ~NavigationPolicy();
  NavigationPolicy(const NavigationPolicy&) = delete;

  // Whether uri, the top-level page now being loaded, stays in the view
  // (the redirects of the load so far count).
  bool wouldStay(const std::string& uri) const;
  // The next top-level load of exactly uri stays: the client loads again a
  // page that stayed and failed (a certificate allowed after the failure).
  void approveOnce(const std::string& uri);
  NavigationPolicy& operator=(const NavigationPolicy&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
