#include "web/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "web/bridge_calls.h"
#include "web/bridge_channel.h"
#include "os/glib_ptr.h"
#include "web/context_menu.h"
#include "web/downloads.h"
#include "web/early_page.h"
#include "web/engine_session.h"
#include "web/extra_ca_trust.h"
#include "web/find_bar.h"
#include "web/navigation_policy.h"
#include "web/page_close.h"
#include "web/page_file_chooser.h"
#include "web/popup_windows.h"
#include "os/main_loop.h"
#include "os/paths.h"
#include "base/text.h"
#include "desktop/toolkit_start.h"
#include "desktop/top_window.h"
#include "desktop/top_window_native.h"
#include "web/view_keys.h"
#include "web/web_notifications.h"

namespace vm {
namespace {

// A crashing web process is reloaded at most this often per minute, so a
// page that kills the engine every time cannot spin the machine.
constexpr std::size_t kMaxRestartsPerMinute = 3;
// The empty page that starts the engine; not "about:blank", which is the
// address of the pages given by setHtml().
constexpr const char* kEngineStartUri = "about:blank#engine-start";

long long monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

}  // namespace

std::string webViewCacheFolder() { return tempFolder() + "WebView2_Cache"; }

struct WebView::Impl {
  Impl(const WebViewOptions& options, bool hidden);
  Impl* engineStartView() const;
  ~Impl();

  void requestEarly(const std::string& url);
  void dropEarly();
  void cancelRetryOf(const std::string& uri);
  void navigate(const std::string& url);
  void setHtml(const std::string& html);
  void bind(const std::string& name, BridgeCalls::Binding binding);
  void unbind(const std::string& name);
  void eval(const std::string& script);
  std::string currentUri() const;
  std::string shownUri() const;

  void connectSignals();
  bool pageMayUseBridge() const;
  BridgeCalls::Page bridgePage();
  void onCommitted();
  void onWebProcessEnded(const char* reason);
  bool onTlsError(const char* uri, GTlsCertificate* certificate);
  void startEngineBeside();
  void endEngineStart();
  void guardTheApplication();
  void attachTo(TopWindow& window, GtkOverlay* overlay);
  void print();
  void updateApplicationOrigins();
  bool authenticate(WebKitAuthenticationRequest* request);

  // The GLib signal handlers; their user data is the Impl.
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer);
  static gboolean onTlsErrors(WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags,
                              gpointer);

  WebViewOptions options;
  WebKitWebView* view = nullptr;  // owned by its window
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebContext> context;
  ExtraCaTrust extraCa;

  // Where top-level pages may come from: the origin of the last navigate()
  // and the application's servers, kept as one list for the policies.
  std::string appOrigin;
  std::vector<std::string> serverOrigins;
  std::vector<std::string> appOrigins;
  UrlHandler elsewhere;
  std::function<void()> reload;
  std::function<void()> close;
  std::function<void(int)> zoomed;
  // The behaviours of a view of the application (none for a hidden view).
  std::unique_ptr<EarlyPage> early;
  std::unique_ptr<NavigationPolicy> navigation;
  std::unique_ptr<ContextMenu> contextMenu;
  std::unique_ptr<PopupWindows> popups;
  std::unique_ptr<PageClose> pageClose;
  // ... and of one shown in a window.
  std::unique_ptr<ViewKeys> keys;
  std::unique_ptr<FindBar> findBar;
  std::unique_ptr<WebNotifications> notifications;
  // The never-shown view whose empty page started the engine's web process,
  // which this view shares; gone once this view's first page is in.
  GtkWidget* starterWindow = nullptr;
  WebKitWebView* starterView = nullptr;  // owned by starterWindow

  std::string committedUri;     // of the last top-level page committed
  bool htmlPending = false;     // setHtml() issued, not yet committed
  bool showingOwnHtml = false;  // the current page came from setHtml()
  std::string lastHtml;
  std::deque<long long> restarts;  // monotonic seconds of crash reloads
  std::string tlsRetryUri;         // load to retry once the failed one has ended
  unsigned tlsRetrySource = 0;     // GLib idle source of that retry, 0 when none
  GtkWidget* ownWindow = nullptr;  // the never-shown window of a hidden view
  // The view whose web process a hidden view shares (engineStartView()),
  // and whether its page's process answered after its job (finishPage()).
  WebKitWebView* processOwner = nullptr;
  bool pageDone = false;
  // The page's calls, their bindings and order; and the GLib idle source
  // that runs the calls whose turn has come, 0 when none.
  BridgeCalls bridge;
  unsigned heldCallsSource = 0;
  // The page's scripts and messages of the bridge; gone with the view.
  std::unique_ptr<BridgeChannel> channel;
  // The run is ending: nothing new is loaded.
  bool ending = false;

  // Every live view: a hidden view finds the view whose engine start it
  // shares, and the session ends once none is left.
  static inline std::vector<Impl*> liveViews;
};

namespace {

WebKitSettings* newViewSettings(const WebViewOptions& options) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.developerTools);
  // A page restored from the back-forward cache would keep a secret that is
  // no longer valid; every top-level page must start afresh.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // The application's pages are lists and text: painting them on the CPU
  // spares both processes the GL stack (Mesa, and LLVM under software GL),
  // which costs more memory and start-up time than it wins here.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

// The settings of the windows the page opens: the view's, without the
// feature whose absence tells the bridge's scripts to do nothing (see
// web/bridge_channel.h). False when the engine has no such feature: a popup
// would then run the bridge's scripts.
bool withoutBridge(WebKitSettings* settings) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) != BridgeChannel::kBridgeMark)
      continue;
    webkit_settings_set_feature_enabled(settings, feature, FALSE);
    return true;
  }
  return false;
}

}  // namespace

WebView::Impl::Impl(const WebViewOptions& options, bool hidden)
    : options(options),
      context(engineSessionFor(options.cacheFolder, options.dataFolder, options.notifier)),
      extraCa(options.extraCaFile, [this](GTlsCertificate* certificate, const std::string& host) {
        webkit_web_context_allow_tls_certificate_for_host(context.get(), certificate, host.c_str());
      }),
      bridge(bridgePage()) {
  // The main view fixes the session's proxy when it is made (and again with
  // setProxy() once it is known); a hidden view takes the session as it
  // finds it.
  if (!hidden) setEngineSessionProxy(context.get(), options.proxy.host, options.proxy.port);
  content.reset(webkit_user_content_manager_new());
  channel = std::make_unique<BridgeChannel>(content.get(), bridge,
                                            WebNotifications::pageScript(),
                                            [this](const std::string& script) { eval(script); });

  g_autoptr(WebKitSettings) settings = newViewSettings(options);
  // A hidden view made while the main view still waits for its first page
  // runs in the web process started for it: starting a second process
  // would cost more than the hidden page's whole job.
  if (Impl* owner = hidden ? engineStartView() : nullptr) processOwner = owner->starterView;
  if (!hidden) {
    serverOrigins = options.applicationOrigins;
    updateApplicationOrigins();
    notifications = std::make_unique<WebNotifications>(context.get(), appOrigins, options.notifier);
    startEngineBeside();
  }
  // A related view takes its session from the view it is related to.
  WebKitWebView* related = hidden ? processOwner : starterView;
  view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                "user-content-manager", content.get(), "settings",
                                                settings, nullptr)
                                 : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                "user-content-manager", content.get(), "settings",
                                                settings, nullptr));
  connectSignals();
  if (!hidden) guardTheApplication();
  downloadResponsesNotShown(view);
  liveViews.push_back(this);
}

// The engine starts a web process with the first page a view loads. An
// empty page in a view of its own starts it now, while the servers are
// probed; this view, related to that one, runs in the same process, and its
// history begins with the application, not with a blank page behind it.
void WebView::Impl::startEngineBeside() {
  starterWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  starterView = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(starterWindow), GTK_WIDGET(starterView));
  webkit_web_view_load_uri(starterView, kEngineStartUri);
}

void WebView::Impl::endEngineStart() {
  if (!starterWindow) return;
  gtk_widget_destroy(std::exchange(starterWindow, nullptr));
  starterView = nullptr;
}

void WebView::Impl::guardTheApplication() {
  // First of the policies: an early page's response waits before any other
  // looks at it.
  early = std::make_unique<EarlyPage>(view);
  navigation = std::make_unique<NavigationPolicy>(view, appOrigins, elsewhere);
  contextMenu = std::make_unique<ContextMenu>(view, reload);
  GObjectPtr<WebKitSettings> popupSettings(newViewSettings(options));
  if (!withoutBridge(popupSettings.get()))
    writeLog("ERROR: The engine cannot keep the bridge out of popup windows; they are refused");
  else
    popups = std::make_unique<PopupWindows>(view, popupSettings.get(), appOrigins, elsewhere);
  pageClose = std::make_unique<PageClose>(view);
  chooseFilesWithTheClientsChooser(view);
}

void WebView::Impl::attachTo(TopWindow& window, GtkOverlay* overlay) {
  findBar = std::make_unique<FindBar>(view, overlay);
  ViewKeys::Commands commands;
  commands.find = [this] { findBar->open(); };
  commands.print = [this] { print(); };
  commands.close = [this] {
    if (close) close();
  };
  commands.zoomed = [this](int percent) {
    if (zoomed) zoomed(percent);
  };
  keys = std::make_unique<ViewKeys>(view, reload, std::move(commands));
  notifications->showFrom(view, [&window](const std::string& token) { window.present(token); });
}

// As the page's own window.print() (the engine's print dialog), from the
// bridge's world, where no page script can have replaced it.
void WebView::Impl::print() {
  constexpr const char* kPrint = "window.print()";
  webkit_web_view_evaluate_javascript(view, kPrint, -1, BridgeChannel::kWorldName, nullptr,
                                      nullptr, nullptr, nullptr);
}

WebView::Impl* WebView::Impl::engineStartView() const {
  for (Impl* other : liveViews)
    if (!other->ownWindow && other->context.get() == context.get() && other->starterView)
      return other;
  return nullptr;
}

WebView::Impl::~Impl() {
  liveViews.erase(std::find(liveViews.begin(), liveViews.end(), this));
  if (tlsRetrySource) g_source_remove(tlsRetrySource);
  if (heldCallsSource) g_source_remove(heldCallsSource);
  bridge.endAll();
  notifications.reset();
  keys.reset();
  findBar.reset();
  pageClose.reset();
  popups.reset();
  contextMenu.reset();
  navigation.reset();
  early.reset();
  endEngineStart();
  if (view) g_signal_handlers_disconnect_by_data(view, this);
  channel.reset();
  if (ownWindow) {
    // A hidden view serves one job; unless its process answered after it,
    // a script may still be running (one that never returns would keep its
    // process busy for good), so the process ends with the view. A shared
    // process that answered goes on serving its owner.
    if (!processOwner || !pageDone) webkit_web_view_terminate_web_process(view);
    gtk_widget_destroy(GTK_WIDGET(view));
    gtk_widget_destroy(ownWindow);
  }
}

void WebView::Impl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer impl) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(impl)->onCommitted();
}

void WebView::Impl::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                 gpointer impl) {
  const char* text = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                          : "terminated";
  static_cast<Impl*>(impl)->onWebProcessEnded(text);
}

gboolean WebView::Impl::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                       gpointer impl) {
  return static_cast<Impl*>(impl)->authenticate(request) ? TRUE : FALSE;
}

gboolean WebView::Impl::onTlsErrors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                    GTlsCertificateFlags, gpointer impl) {
  return static_cast<Impl*>(impl)->onTlsError(uri, certificate) ? TRUE : FALSE;
}

void WebView::Impl::connectSignals() {
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view, "authenticate", G_CALLBACK(onAuthenticate), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), this);
}

void WebView::Impl::updateApplicationOrigins() {
  appOrigins = serverOrigins;
  if (!appOrigin.empty() &&
      std::find(appOrigins.begin(), appOrigins.end(), appOrigin) == appOrigins.end())
    appOrigins.push_back(appOrigin);
  if (notifications) notifications->originsChanged();
}

void WebView::Impl::requestEarly(const std::string& url) {
  if (ending || !early) return;
  extraCa.checkHostOfInBackground(url);
  early->request(url);
}

void WebView::Impl::dropEarly() {
  if (!early) return;
  cancelRetryOf(early->address());
  early->drop();
}

// A retry of an early load after its certificate was allowed would load
// the page unheld.
void WebView::Impl::cancelRetryOf(const std::string& uri) {
  if (tlsRetrySource && !uri.empty() && tlsRetryUri == uri)
    g_source_remove(std::exchange(tlsRetrySource, 0u));
}

void WebView::Impl::navigate(const std::string& url) {
  if (ending) return;
  channel->applyChanges();
  appOrigin = originOf(url);
  updateApplicationOrigins();
  htmlPending = false;
  if (early) {
    const std::string earlyUri = early->address();
    if (early->take(url)) return;
    cancelRetryOf(earlyUri);
  }
  extraCa.allowHostOf(url);
  webkit_web_view_load_uri(view, url.c_str());
}

void WebView::Impl::setHtml(const std::string& html) {
  if (ending) return;
  dropEarly();
  channel->applyChanges();
  lastHtml = html;
  htmlPending = true;
  webkit_web_view_load_html(view, html.c_str(), nullptr);
}

void WebView::Impl::bind(const std::string& name, BridgeCalls::Binding binding) {
  bridge.bind(name, std::move(binding));
  channel->bound(name);
}

void WebView::Impl::unbind(const std::string& name) {
  if (bridge.unbind(name)) channel->unbound(name);
}

void WebView::Impl::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string WebView::Impl::currentUri() const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// While an early page loads, the engine names its address as the view's
// though the page before it is still the one shown.
std::string WebView::Impl::shownUri() const {
  return early && !early->address().empty() ? committedUri : currentUri();
}

bool WebView::Impl::pageMayUseBridge() const {
  std::string uri = shownUri();
  if (showingOwnHtml) return uri == "about:blank";
  return !appOrigin.empty() && originOf(uri) == appOrigin;
}

void WebView::Impl::onCommitted() {
  // The process is this view's own now; the view that started it has done
  // its job.
  endEngineStart();
  committedUri = currentUri();
  showingOwnHtml = htmlPending && committedUri == "about:blank";
  htmlPending = false;
  bridge.pageReplaced();
}

BridgeCalls::Page WebView::Impl::bridgePage() {
  BridgeCalls::Page page;
  page.mayUseBridge = [this] { return pageMayUseBridge(); };
  page.address = [this] { return shownUri(); };
  page.beforeAnswer = [this] { channel->applyChanges(); };
  page.scheduleRun = [this] {
    if (heldCallsSource) return;
    heldCallsSource = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          impl->heldCallsSource = 0;
          impl->bridge.runWaiting();
          return G_SOURCE_REMOVE;
        },
        this);
  };
  return page;
}

void WebView::Impl::onWebProcessEnded(const char* reason) {
  // Before its first page the view holds nothing to restore (the process
  // it shares may have been ended with a hidden view): its first navigation
  // starts a new process.
  if (currentUri().empty()) return;
  // A run that ends has no use for the page any more (a signal to the whole
  // session ends the engine's processes with the client).
  if (ending) {
    writeLog(std::string("ERROR: Web process ended (") + reason + "); the run is ending");
    return;
  }
  long long now = monotonicSeconds();
  while (!restarts.empty() && now - restarts.front() >= 60) restarts.pop_front();
  if (restarts.size() >= kMaxRestartsPerMinute) {
    writeLog(std::string("ERROR: Web process ended (") + reason + "); not reloaded, too many restarts");
    return;
  }
  restarts.push_back(now);
  writeLog(std::string("ERROR: Web process ended (") + reason + "); reloading");
  if (showingOwnHtml || currentUri().empty()) {
    setHtml(lastHtml);
  } else {
    channel->applyChanges();
    webkit_web_view_reload(view);
  }
}

// Only a certificate that the extra CA vouches for is allowed for its host,
// and the load retried.
bool WebView::Impl::onTlsError(const char* uri, GTlsCertificate* certificate) {
  // A page elsewhere is not retried here: the system gets it.
  if (navigation && !navigation->wouldStay(uri)) return false;
  if (!extraCa.allowRefused(uri, certificate)) return false;
  // A load started inside this signal can be cancelled by the engine as it
  // finishes the failed one; retry once the main loop is back.
  tlsRetryUri = uri;
  if (!tlsRetrySource) {
    tlsRetrySource = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          impl->tlsRetrySource = 0;
          webkit_web_view_load_uri(impl->view, impl->tlsRetryUri.c_str());
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return true;
}

bool WebView::Impl::authenticate(WebKitAuthenticationRequest* request) {
  if (!webkit_authentication_request_is_for_proxy(request)) return false;
  const WebViewProxy& proxy = options.proxy;
  // Wrong stored credentials would otherwise be offered again forever.
  if (webkit_authentication_request_is_retry(request) || proxy.user.empty()) {
    writeLog("ERROR: Proxy authentication failed");
    webkit_authentication_request_cancel(request);
    return true;
  }
  WebKitCredential* credential = webkit_credential_new(
      proxy.user.c_str(), proxy.password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return true;
}

WebView::WebView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebView::~WebView() = default;

std::unique_ptr<WebView> WebView::create(TopWindow& window, const WebViewOptions& options) {
  std::unique_ptr<WebView> self(new WebView(std::make_unique<Impl>(options, false)));
  GtkWidget* widget = GTK_WIDGET(self->impl_->view);
  // The find bar lies over the view.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), widget);
  gtk_container_add(GTK_CONTAINER(TopWindowNative::widget(window)), overlay);
  gtk_widget_show(widget);
  gtk_widget_show(overlay);
  self->impl_->attachTo(window, GTK_OVERLAY(overlay));
  gtk_widget_grab_focus(widget);
  return self;
}

std::unique_ptr<WebView> WebView::createHidden(const WebViewOptions& options) {
  if (!startToolkit()) return nullptr;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return nullptr;
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 0, 0);
  auto impl = std::make_unique<Impl>(options, true);
  impl->ownWindow = window;
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl->view));
  gtk_widget_show(GTK_WIDGET(impl->view));  // the window itself is never shown
  return std::unique_ptr<WebView>(new WebView(std::move(impl)));
}

WebView::CallHold WebView::holdCallsOfOtherViews() { return impl_->bridge.holdCallsOfOthers(); }

void WebView::trustHostOf(const std::string& url) { impl_->extraCa.allowHostOf(url); }

void WebView::trustHostOfInBackground(const std::string& url) {
  impl_->extraCa.checkHostOfInBackground(url);
}

void WebView::finishPage(int waitMs) {
  if (!impl_->processOwner) return;  // an own process always ends with the view
  // The answer may come after the wait has given up: the flag is shared
  // with the callback, which frees its copy.
  auto answered = std::make_shared<bool>(false);
  webkit_web_view_evaluate_javascript(
      impl_->view, "0", 1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
        g_autoptr(GError) error = nullptr;  // a script error is an answer too
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        **flag = true;
      },
      new std::shared_ptr<bool>(answered));
  runEventLoopUntil([&answered] { return *answered; }, waitMs);
  impl_->pageDone = *answered;
}

void WebView::setProxy(const WebViewProxy& proxy) {
  impl_->options.proxy = proxy;
  setEngineSessionProxy(impl_->context.get(), proxy.host, proxy.port);
}

void WebView::requestEarly(const std::string& url) { impl_->requestEarly(url); }

void WebView::dropEarly() { impl_->dropEarly(); }

void WebView::navigate(const std::string& url) { impl_->navigate(url); }

void WebView::setHtml(const std::string& html) { impl_->setHtml(html); }

void WebView::bind(const std::string& name, Handler handler, const std::string& lane) {
  impl_->bind(name, {std::move(handler), nullptr, lane});
}

void WebView::bindLater(const std::string& name, LaterHandler handler, const std::string& lane) {
  impl_->bind(name, {nullptr, std::move(handler), lane});
}

bool WebView::callsPending() const { return impl_->bridge.pending(); }

int WebView::bridgeQuietMs() const {
  const auto quiet = impl_->bridge.quietFor().count();
  return quiet > INT32_MAX ? INT32_MAX : static_cast<int>(quiet);
}

void WebView::endCalls(bool refuseWaiting) {
  impl_->ending = true;
  impl_->bridge.end(refuseWaiting);
}

void WebView::unbind(const std::string& name) { impl_->unbind(name); }

void WebView::eval(const std::string& script) { impl_->eval(script); }

void WebView::resize(int, int) { gtk_widget_queue_resize(GTK_WIDGET(impl_->view)); }

void WebView::setApplicationOrigins(std::vector<std::string> origins) {
  impl_->serverOrigins = std::move(origins);
  impl_->updateApplicationOrigins();
}

void WebView::setElsewhereHandler(UrlHandler handler) { impl_->elsewhere = std::move(handler); }

void WebView::setReloadHandler(std::function<void()> handler) {
  impl_->reload = std::move(handler);
}

void WebView::setCloseHandler(std::function<void()> handler) {
  impl_->close = std::move(handler);
}

void WebView::setZoom(int percent, std::function<void(int percent)> zoomed) {
  impl_->zoomed = std::move(zoomed);
  if (impl_->keys) impl_->keys->setZoomPercent(percent);
}

bool WebView::closing() const { return impl_->pageClose && impl_->pageClose->underWay(); }

// The popups' pages are asked first, then the view's own.
void WebView::askToClose(std::function<void()> agreed) {
  auto askOwnPage = [impl = impl_.get(), agreed = std::move(agreed)]() mutable {
    if (impl->pageClose)
      impl->pageClose->ask(std::move(agreed));
    else if (agreed)
      agreed();
  };
  if (impl_->popups)
    impl_->popups->askToClose(std::move(askOwnPage));
  else
    askOwnPage();
}

void WebView::leavePage(std::function<void()> left) {
  if (impl_->pageClose)
    impl_->pageClose->leave(std::move(left));
  else if (left)
    left();
}

void WebView::leavePopups(std::function<void()> left) {
  if (impl_->popups)
    impl_->popups->leaveAll(std::move(left));
  else if (left)
    left();
}

std::string WebView::currentUri() const { return impl_->currentUri(); }

bool WebView::endSessions(std::chrono::milliseconds limit) {
  if (!Impl::liveViews.empty()) return true;
  return endEngineSession(limit);
}

}  // namespace vm
