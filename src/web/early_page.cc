#include "web/early_page.h"

#include <webkit2/webkit2.h>

#include <utility>

#include "os/glib_ptr.h"

namespace vm {

EarlyStep earlyLoadResponse(EarlyLoad state, bool sameAddress, bool showable) {
  switch (state) {
    case EarlyLoad::Requested:
      // Anything but the page itself is left to the load after the probe,
      // which meets it as it always has.
      if (sameAddress && showable) return {EarlyLoad::Held, EarlyAction::Hold};
      return {EarlyLoad::Failed, EarlyAction::Ignore};
    case EarlyLoad::Passing:
      return {EarlyLoad::None, EarlyAction::PassOn};
    default:
      return {state, EarlyAction::PassOn};
  }
}

EarlyStep earlyLoadFailed(EarlyLoad state) {
  switch (state) {
    case EarlyLoad::Requested:
      return {EarlyLoad::Failed, EarlyAction::Nothing};
    case EarlyLoad::Held:
      return {EarlyLoad::Failed, EarlyAction::Ignore};
    case EarlyLoad::Passing:
      return {EarlyLoad::None, EarlyAction::PassOn};
    default:
      return {state, EarlyAction::PassOn};
  }
}

EarlyStep earlyLoadWanted(EarlyLoad state, bool sameAddress) {
  if (state == EarlyLoad::Held)
    return {EarlyLoad::None, sameAddress ? EarlyAction::Use : EarlyAction::IgnoreAndLoadAnew};
  // A new load takes the place of one still on its way.
  if (state == EarlyLoad::Requested && sameAddress)
    return {EarlyLoad::Passing, EarlyAction::Nothing};
  return {EarlyLoad::None, EarlyAction::LoadAnew};
}

EarlyStep earlyLoadDropped(EarlyLoad state) {
  switch (state) {
    case EarlyLoad::Held:
      return {EarlyLoad::None, EarlyAction::Ignore};
    case EarlyLoad::Requested:
      return {EarlyLoad::None, EarlyAction::Stop};
    default:
      return {EarlyLoad::None, EarlyAction::Nothing};
  }
}

struct EarlyPage::Impl {
  explicit Impl(WebKitWebView* v) : view(v) {}

  // Moves to step's state and does what it says; false when the event is
  // none of the early load's concern.
  bool apply(EarlyStep step);
  bool onResponse(WebKitResponsePolicyDecision* decision);

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer);

  WebKitWebView* view;
  EarlyLoad state = EarlyLoad::None;
  std::string url;
  GObjectPtr<WebKitPolicyDecision> held;
};

bool EarlyPage::Impl::apply(EarlyStep step) {
  state = step.next;
  if (state == EarlyLoad::None) url.clear();
  // The state is set first: what the engine does at once (a failed load it
  // reports inside ignore or stop) finds the load over.
  switch (step.action) {
    case EarlyAction::Ignore:
    case EarlyAction::IgnoreAndLoadAnew:
      if (held) webkit_policy_decision_ignore(held.get());
      held.reset();
      return true;
    case EarlyAction::Use:
      if (held) webkit_policy_decision_use(held.get());
      held.reset();
      return true;
    case EarlyAction::Stop:
      webkit_web_view_stop_loading(view);
      return true;
    case EarlyAction::PassOn:
      return false;
    default:
      return true;
  }
}

bool EarlyPage::Impl::onResponse(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const guint status =
      webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
  const bool showable = status >= 200 && status < 300 && status != 204 && status != 205 &&
                        webkit_response_policy_decision_is_mime_type_supported(decision);
  const EarlyStep step = earlyLoadResponse(state, uri && url == uri, showable);
  // A response refused here counts as a failed transfer: the page is asked
  // for again after the probe.
  if (step.action == EarlyAction::Hold || step.action == EarlyAction::Ignore)
    held.reset(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
  if (step.action != EarlyAction::Hold) return apply(step);
  state = step.next;
  return true;
}

gboolean EarlyPage::Impl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer impl) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<Impl*>(impl);
  return self->onResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision)) ? TRUE : FALSE;
}

// A failure of the early load is no page error: the page is asked for
// again after the probe, whose answer decides what the user sees.
gboolean EarlyPage::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError*,
                                       gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  return self->apply(earlyLoadFailed(self->state)) ? TRUE : FALSE;
}

EarlyPage::EarlyPage(WebKitWebView* view) : impl_(std::make_unique<Impl>(view)) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), impl_.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(Impl::onLoadFailed), impl_.get());
}

EarlyPage::~EarlyPage() {
  g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
  // An unanswered decision goes on when it is freed: refused first.
  if (impl_->held) webkit_policy_decision_ignore(impl_->held.get());
}

void EarlyPage::request(const std::string& url) {
  drop();
  impl_->url = url;
  impl_->state = EarlyLoad::Requested;
  webkit_web_view_load_uri(impl_->view, url.c_str());
}

bool EarlyPage::take(const std::string& url) {
  const EarlyStep step = earlyLoadWanted(impl_->state, !impl_->url.empty() && impl_->url == url);
  impl_->apply(step);
  return step.action == EarlyAction::Use || step.action == EarlyAction::Nothing;
}

void EarlyPage::drop() { impl_->apply(earlyLoadDropped(impl_->state)); }

std::string EarlyPage::address() const {
  const EarlyLoad s = impl_->state;
  return s == EarlyLoad::Requested || s == EarlyLoad::Held || s == EarlyLoad::Passing
             ? impl_->url
             : std::string();
}

}  // namespace vm
