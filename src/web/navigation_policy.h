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

// Whether a top-level page at uri stays in the view: it comes from one of
// appOrigins, or is an about: page (the client's own pages). Everything else
// is handed to the system, also when the application's server redirected
// the view there: its final address decides.
bool staysInView(const std::string& uri, const std::vector<std::string>& appOrigins);

// Watches the navigations of one view and keeps its top-level page on the
// application: a navigation elsewhere is stopped and, when the user's
// gesture made it (user_gestures.h), its address handed to elsewhere().
// Frames inside the page may load what they like.
class NavigationPolicy {
 public:
  using UrlHandler = std::function<void(const std::string& url)>;

  // appOrigins is read at each decision; both outlive the policy.
  // firstPageStopped (may be empty) runs when the view's first top-level
  // page is stopped, which leaves the view with nothing to show.
  NavigationPolicy(WebKitWebView* view, const std::vector<std::string>& appOrigins,
                   const UrlHandler& elsewhere, std::function<void()> firstPageStopped = {});
  ~NavigationPolicy();
  NavigationPolicy(const NavigationPolicy&) = delete;
  NavigationPolicy& operator=(const NavigationPolicy&) = delete;

  // Whether uri, a top-level page, stays in the view.
  bool wouldStay(const std::string& uri) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
