#include "web/navigation_policy.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "web/user_gestures.h"

namespace vm {

namespace {

bool hasScheme(std::string_view uri, std::string_view scheme) {
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
         equalsIgnoringAsciiCase(uri.substr(0, scheme.size()), scheme);
}

}  // namespace

std::string originOf(const std::string& url) {
  if (hasScheme(url, "blob")) return originOf(url.substr(5));
  auto colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  auto hostStart = colon + 3;
  auto hostEnd = url.find_first_of("/?#", hostStart);
  std::string host = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos
                                                                        : hostEnd - hostStart);
  // Credentials in the authority do not make another origin.
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.empty()) return {};
  std::string origin = lowerAscii(scheme + "://" + host);
  // A default port names the same origin as no port.
  for (auto [prefix, port] : {std::pair<std::string_view, std::string_view>{"http://", ":80"},
                              {"https://", ":443"}}) {
    if (origin.starts_with(prefix) && origin.size() > prefix.size() + port.size() &&
        origin.ends_with(port))
      origin.resize(origin.size() - port.size());
  }
  return origin;
}

bool loadsInView(std::string_view uri) {
  static constexpr std::string_view kSchemes[] = {"http", "https", "about", "data", "blob"};
  return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                     [uri](std::string_view scheme) { return hasScheme(uri, scheme); });
}

bool staysInView(const std::string& uri, const std::vector<std::string>& appOrigins) {
  if (hasScheme(uri, "about")) return true;
  if (!hasScheme(uri, "http") && !hasScheme(uri, "https") && !hasScheme(uri, "blob")) return false;
  const std::string origin = originOf(uri);
  return !origin.empty() &&
         std::find(appOrigins.begin(), appOrigins.end(), origin) != appOrigins.end();
}

struct NavigationPolicy::Impl {
  Impl(WebKitWebView* v, const std::vector<std::string>& origins, const UrlHandler& handler,
       std::function<void()> stopped)
      : view(v),
        appOrigins(origins),
        elsewhere(handler),
        firstPageStopped(std::move(stopped)),
        gestures(UserGestures::of(webkit_web_view_get_context(v))) {
    gestures.watch(view, appOrigins);
  }
  ~Impl();

  bool decideNavigation(WebKitNavigationPolicyDecision* decision);
  bool decideResponse(WebKitResponsePolicyDecision* decision);
  bool decideFailure(const char* uri, GError* error);
  void stopPage(const std::string& uri);
  void handOver(const std::string& uri, Press press);

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                               gpointer impl);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer impl);
  static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                    gpointer);

  WebKitWebView* view;
  const std::vector<std::string>& appOrigins;
  const UrlHandler& elsewhere;
  std::function<void()> firstPageStopped;
  UserGestures& gestures;  // the session's, which outlives its views
  // The press that made the top-level load in progress (0: none): its
  // final address, wherever redirects lead, may go to the system on it.
  Press mainLoadPress = 0;
  bool committed = false;  // a top-level page has been shown
};

NavigationPolicy::Impl::~Impl() {
  gestures.forget(view);
  g_signal_handlers_disconnect_by_data(view, this);
}

// The engine asks here for frames too, and cannot say whose navigation it is.
// Decided now: addresses that no frame can show, and what the user sends
// elsewhere with a click (a link in a frame too: a message's link opens in
// the browser). Whether a script's navigation replaces the application is
// decided when its response arrives, which the engine marks as the
// top-level page's, after every redirect; frames load what their scripts
// ask for. A data: or blob: link may be a download: its response decides.
bool NavigationPolicy::Impl::decideNavigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  // Copied: the engine makes the request's text anew on each look.
  const char* uriText = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uriText) return false;
  const std::string uri = uriText;
  const Press press = gestures.pressOf(action);
  const bool userLeaves = webkit_navigation_action_is_user_gesture(action) &&
                          !webkit_navigation_action_is_redirect(action) &&
                          (hasScheme(uri, "http") || hasScheme(uri, "https")) &&
                          !staysInView(uri, appOrigins);
  if (loadsInView(uri) && !userLeaves) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  handOver(uri, press);
  return true;
}

// A top-level page elsewhere that fails before its response (a host that
// cannot be reached) would leave the engine's error page in place of the
// application: the application stays, and the system may get the address.
bool NavigationPolicy::Impl::decideFailure(const char* uri, GError* error) {
  if (!uri || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      staysInView(uri, appOrigins))
    return false;
  stopPage(uri);
  return true;
}

bool NavigationPolicy::Impl::decideResponse(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uriText =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (!uriText) return false;
  const std::string uri = uriText;
  if (staysInView(uri, appOrigins)) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  stopPage(uri);
  return true;
}

void NavigationPolicy::Impl::stopPage(const std::string& uri) {
  handOver(uri, std::exchange(mainLoadPress, 0));
  if (!committed && firstPageStopped) firstPageStopped();
}

void NavigationPolicy::Impl::handOver(const std::string& uri, Press press) {
  if (elsewhere && gestures.allowHandOff(press, uri)) elsewhere(uri);
}

gboolean NavigationPolicy::Impl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                WebKitPolicyDecisionType type, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decideNavigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    default:
      return FALSE;
  }
}

gboolean NavigationPolicy::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                              GError* error, gpointer impl) {
  return static_cast<Impl*>(impl)->decideFailure(uri, error) ? TRUE : FALSE;
}

void NavigationPolicy::Impl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer impl) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(impl)->committed = true;
}

// The top-level load starts with the address its navigation asked for, on
// which the engine decided with the navigation's gesture; redirects follow.
void NavigationPolicy::Impl::onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                                                   WebKitURIRequest* request, gpointer impl) {
  if (resource != webkit_web_view_get_main_resource(view)) return;
  auto* self = static_cast<Impl*>(impl);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  self->mainLoadPress = uri ? self->gestures.takePressOfNavigationTo(uri) : 0;
}

NavigationPolicy::NavigationPolicy(WebKitWebView* view, const std::vector<std::string>& appOrigins,
                                   const UrlHandler& elsewhere,
                                   std::function<void()> firstPageStopped)
    : impl_(std::make_unique<Impl>(view, appOrigins, elsewhere, std::move(firstPageStopped))) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), impl_.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(Impl::onLoadFailed), impl_.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(Impl::onLoadChanged), impl_.get());
  g_signal_connect(view, "resource-load-started", G_CALLBACK(Impl::onResourceLoadStarted),
                   impl_.get());
}

NavigationPolicy::~NavigationPolicy() = default;

bool NavigationPolicy::wouldStay(const std::string& uri) const {
  return staysInView(uri, impl_->appOrigins);
}

}  // namespace vm
