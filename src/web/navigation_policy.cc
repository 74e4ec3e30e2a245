#include "web/navigation_policy.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

#include "base/text.h"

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

bool staysInView(const TopLevelPage& page, const std::vector<std::string>& appOrigins) {
  if (hasScheme(page.uri, "about")) return true;
  if (!hasScheme(page.uri, "http") && !hasScheme(page.uri, "https") && !hasScheme(page.uri, "blob"))
    return false;
  if (page.redirectedByApplication) return true;
  const std::string origin = originOf(page.uri);
  return !origin.empty() &&
         std::find(appOrigins.begin(), appOrigins.end(), origin) != appOrigins.end();
}

struct NavigationPolicy::Impl {
  Impl(WebKitWebView* v, const std::vector<std::string>& origins, const UrlHandler& handler)
      : view(v), appOrigins(origins), elsewhere(handler) {}
  ~Impl();

  bool isApplicationOrigin(const std::string& uri) const;
  bool decideNavigation(WebKitNavigationPolicyDecision* decision);
  bool decideResponse(WebKitResponsePolicyDecision* decision);
  bool decideFailure(const char* uri, GError* error);
  void watchMainResource(WebKitWebResource* resource);
  void handOver(WebKitPolicyDecision* decision, const std::string& uri);

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                               gpointer impl);
  static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                    gpointer);
  static void onSentRequest(WebKitWebResource*, WebKitURIRequest*, WebKitURIResponse*, gpointer);

  WebKitWebView* view;
  const std::vector<std::string>& appOrigins;
  const UrlHandler& elsewhere;
  // The top-level page's load in progress, and what its redirects were.
  WebKitWebResource* mainResource = nullptr;  // one reference, owned here
  bool redirected = false;
  bool redirectsByApplication = true;
  std::string approved;  // approveOnce()
};

NavigationPolicy::Impl::~Impl() {
  g_signal_handlers_disconnect_by_data(view, this);
  if (mainResource) {
    g_signal_handlers_disconnect_by_data(mainResource, this);
    g_object_unref(mainResource);
  }
}

bool NavigationPolicy::Impl::isApplicationOrigin(const std::string& uri) const {
  return staysInView({uri, false}, appOrigins) && !hasScheme(uri, "about");
}

// The engine asks here for frames too, and cannot say whose navigation it is.
// Decided now: addresses that no frame can show, and what the user sends
// elsewhere with a click (a link in a frame too: a message's link opens in
// the browser). Whether a script's navigation replaces the application is
// decided when its response arrives, which the engine marks as the
// top-level page's; frames load what their scripts ask for.
bool NavigationPolicy::Impl::decideNavigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) return false;
  const bool byUser =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  const bool userLeaves = byUser && !webkit_navigation_action_is_redirect(action) &&
                          !staysInView({uri, false}, appOrigins);
  if (loadsInView(uri) && !userLeaves) return false;
  handOver(WEBKIT_POLICY_DECISION(decision), uri);
  return true;
}

// A top-level page elsewhere that fails before its response (a host that
// cannot be reached) would leave the engine's error page in place of the
// application: the system gets it instead, and the application stays.
bool NavigationPolicy::Impl::decideFailure(const char* uri, GError* error) {
  if (!uri || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      staysInView({uri, redirected && redirectsByApplication}, appOrigins))
    return false;
  if (elsewhere) elsewhere(uri);
  return true;
}

bool NavigationPolicy::Impl::decideResponse(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (!uri) return false;
  if (!approved.empty() && std::exchange(approved, {}) == uri) return false;
  if (staysInView({uri, redirected && redirectsByApplication}, appOrigins)) return false;
  handOver(WEBKIT_POLICY_DECISION(decision), uri);
  return true;
}

void NavigationPolicy::Impl::handOver(WebKitPolicyDecision* decision, const std::string& uri) {
  webkit_policy_decision_ignore(decision);
  if (elsewhere) elsewhere(uri);
}

// The engine tells each redirect of a resource with the response that asked
// for it: for the top-level page's resource, that says who sent the view on.
void NavigationPolicy::Impl::watchMainResource(WebKitWebResource* resource) {
  if (mainResource) {
    g_signal_handlers_disconnect_by_data(mainResource, this);
    g_object_unref(mainResource);
  }
  mainResource = WEBKIT_WEB_RESOURCE(g_object_ref(resource));
  redirected = false;
  redirectsByApplication = true;
  g_signal_connect(mainResource, "sent-request", G_CALLBACK(onSentRequest), this);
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

void NavigationPolicy::Impl::onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                                                   WebKitURIRequest*, gpointer impl) {
  if (resource == webkit_web_view_get_main_resource(view))
    static_cast<Impl*>(impl)->watchMainResource(resource);
}

void NavigationPolicy::Impl::onSentRequest(WebKitWebResource*, WebKitURIRequest*,
                                           WebKitURIResponse* redirectedResponse, gpointer impl) {
  if (!redirectedResponse) return;
  auto* self = static_cast<Impl*>(impl);
  const char* from = webkit_uri_response_get_uri(redirectedResponse);
  self->redirected = true;
  self->redirectsByApplication =
      self->redirectsByApplication && from && self->isApplicationOrigin(from);
}

NavigationPolicy::NavigationPolicy(WebKitWebView* view, const std::vector<std::string>& appOrigins,
                                   const UrlHandler& elsewhere)
    : impl_(std::make_unique<Impl>(view, appOrigins, elsewhere)) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), impl_.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(Impl::onLoadFailed), impl_.get());
  g_signal_connect(view, "resource-load-started", G_CALLBACK(Impl::onResourceLoadStarted),
                   impl_.get());
}

NavigationPolicy::~NavigationPolicy() = default;

bool NavigationPolicy::wouldStay(const std::string& uri) const {
  return staysInView({uri, impl_->redirected && impl_->redirectsByApplication}, impl_->appOrigins);
}

void NavigationPolicy::approveOnce(const std::string& uri) { impl_->approved = uri; }

}  // namespace vm
