#include "web/popup_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

#include "web/navigation_policy.h"
#include "web/page_close.h"
#include "web/page_file_chooser.h"
#include "web/user_gestures.h"

namespace vm {

namespace {

constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr const char* kUntitled = "velomark";

}  // namespace

bool opensInClient(const std::string& uri, const std::vector<std::string>& appOrigins) {
  if (uri.empty() || uri == "about:blank") return true;
  if (!uri.starts_with("http://") && !uri.starts_with("https://")) return false;
  return staysInView(uri, appOrigins);
}

// One popup: its window (not shown until the page is ready) and view.
struct Popup {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window
  std::unique_ptr<NavigationPolicy> navigation;
  std::unique_ptr<PageClose> pageClose;
  bool leaving = false;  // hidden, its page being left; it goes next
};

struct PopupWindows::Impl {
  Impl(WebKitWebView* o, WebKitSettings* s, const std::vector<std::string>& origins,
       const UrlHandler& handler)
      : owner(o), settings(WEBKIT_SETTINGS(g_object_ref(s))), appOrigins(origins),
        elsewhere(handler) {}
  ~Impl();

  GtkWidget* open(WebKitWebView* from, WebKitNavigationAction* action);
  Popup* popupOf(WebKitWebView* view);
  Popup* popupOf(GtkWidget* window);
  void forget(GtkWidget* window);
  void askToClose(std::function<void()> agreed);
  void askNext();
  void leave(GtkWidget* window);
  void leaveAll(std::function<void()> left);
  void endOfLeaving();

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer impl);
  static void onReadyToShow(WebKitWebView*, gpointer impl);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer impl);
  static void onTitle(WebKitWebView*, GParamSpec*, gpointer impl);
  static void onWindowDestroyed(GtkWidget*, gpointer impl);

  WebKitWebView* owner;
  WebKitSettings* settings;  // one reference
  const std::vector<std::string>& appOrigins;
  const UrlHandler& elsewhere;
  std::vector<std::unique_ptr<Popup>> popups;
  // The main window's close request: the popups still to ask, the one asked
  // now, and what runs once all agreed. A later request starts a new round.
  std::vector<GtkWidget*> toAsk;
  GtkWidget* asked = nullptr;
  unsigned round = 0;
  std::function<void()> allAgreed;
  // The run ends: runs once the last popup has gone.
  std::function<void()> allLeft;
  bool ending = false;
};

PopupWindows::Impl::~Impl() {
  g_signal_handlers_disconnect_by_data(owner, this);
  for (auto& popup : popups) {
    g_signal_handlers_disconnect_by_data(popup->window, this);
    g_signal_handlers_disconnect_by_data(popup->view, this);
    popup->pageClose.reset();
    popup->navigation.reset();
    gtk_widget_destroy(popup->window);
  }
  g_object_unref(settings);
}

Popup* PopupWindows::Impl::popupOf(WebKitWebView* view) {
  auto found = std::find_if(popups.begin(), popups.end(),
                            [view](const auto& popup) { return popup->view == view; });
  return found == popups.end() ? nullptr : found->get();
}

Popup* PopupWindows::Impl::popupOf(GtkWidget* window) {
  auto found = std::find_if(popups.begin(), popups.end(),
                            [window](const auto& popup) { return popup->window == window; });
  return found == popups.end() ? nullptr : found->get();
}

// A popup that goes while it is asked (its page closed it, its process
// ended) no longer holds up the main window's close request.
void PopupWindows::Impl::forget(GtkWidget* window) {
  std::erase_if(popups, [window](const auto& popup) { return popup->window == window; });
  if (asked == window) askNext();
  if (popups.empty() && allLeft) std::exchange(allLeft, nullptr)();
}

void PopupWindows::Impl::askToClose(std::function<void()> agreed) {
  ++round;
  allAgreed = std::move(agreed);
  toAsk.clear();
  for (const auto& popup : popups) toAsk.push_back(popup->window);
  askNext();
}

// One after the other, as each may ask the user.
void PopupWindows::Impl::askNext() {
  while (!toAsk.empty()) {
    GtkWidget* window = toAsk.front();
    toAsk.erase(toAsk.begin());
    Popup* popup = popupOf(window);
    if (!popup) continue;
    asked = window;
    popup->pageClose->ask([this, window, thisRound = round] {
      if (round == thisRound && asked == window) askNext();
    });
    return;
  }
  asked = nullptr;
  if (auto agreed = std::exchange(allAgreed, nullptr)) agreed();
}

// The window goes once the engine is done with the signal that got here.
void PopupWindows::Impl::leave(GtkWidget* window) {
  Popup* popup = popupOf(window);
  if (!popup || popup->leaving) return;
  popup->leaving = true;
  gtk_widget_hide(window);
  popup->pageClose->leave([window] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer window) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(window));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(window), g_object_unref);
  });
}

void PopupWindows::Impl::leaveAll(std::function<void()> left) {
  ending = true;
  allLeft = std::move(left);
  std::vector<GtkWidget*> windows;
  for (const auto& popup : popups) windows.push_back(popup->window);
  for (GtkWidget* window : windows) leave(window);
  if (popups.empty() && allLeft) std::exchange(allLeft, nullptr)();
}

// The new view shares the opener's session and web process. The engine
// builds its page from the opener's, user scripts included; the settings
// are the popup's own, and they keep the bridge's scripts out.
GtkWidget* PopupWindows::Impl::open(WebKitWebView* from, WebKitNavigationAction* action) {
  if (ending) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uriText = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = uriText ? uriText : "";
  // Noted for the popup's first load too: an application address that
  // redirects elsewhere (a mail's link through the application's
  // redirector) goes to the system on the click that opened the popup.
  UserGestures& gestures = UserGestures::of(webkit_web_view_get_context(from));
  const Press press = gestures.pressOf(action);
  if (!opensInClient(uri, appOrigins)) {
    if (elsewhere && !uri.empty() && gestures.allowHandOff(press, uri)) elsewhere(uri);
    return nullptr;
  }
  auto popup = std::make_unique<Popup>();
  popup->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", from, "settings", settings, nullptr));
  popup->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(popup->window), kUntitled);
  gtk_window_set_default_size(GTK_WINDOW(popup->window), kDefaultWidth, kDefaultHeight);
  gtk_container_add(GTK_CONTAINER(popup->window), GTK_WIDGET(popup->view));
  // A popup whose first page went elsewhere has nothing to show.
  std::function<void()> firstPageStopped;
  if (!uri.empty() && uri != "about:blank")
    firstPageStopped = [this, window = popup->window] { leave(window); };
  popup->navigation =
      std::make_unique<NavigationPolicy>(popup->view, appOrigins, elsewhere, firstPageStopped);
  // window.close() of the popup's page: left as on a close request.
  popup->pageClose = std::make_unique<PageClose>(
      popup->view, [this, window = popup->window] { leave(window); });
  // A compose popup attaches files through the same chooser as the main window.
  chooseFilesWithTheClientsChooser(popup->view);
  g_signal_connect(popup->view, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(onReadyToShow), this);
  g_signal_connect(popup->view, "notify::title", G_CALLBACK(onTitle), this);
  g_signal_connect(popup->window, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(popup->window, "destroy", G_CALLBACK(onWindowDestroyed), this);
  GtkWidget* view = GTK_WIDGET(popup->view);
  popups.push_back(std::move(popup));
  return view;
}

GtkWidget* PopupWindows::Impl::onCreate(WebKitWebView* from, WebKitNavigationAction* action,
                                        gpointer impl) {
  return static_cast<Impl*>(impl)->open(from, action);
}

// The page's window.open() may ask for a size; where it lands is the
// window manager's choice.
void PopupWindows::Impl::onReadyToShow(WebKitWebView* view, gpointer impl) {
  Popup* popup = static_cast<Impl*>(impl)->popupOf(view);
  if (!popup) return;
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  if (asked.width > 0 && asked.height > 0)
    gtk_window_set_default_size(GTK_WINDOW(popup->window), asked.width, asked.height);
  gtk_widget_show_all(popup->window);
}

// The window's close request: the page may keep the window.
gboolean PopupWindows::Impl::onDelete(GtkWidget* window, GdkEvent*, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (Popup* popup = self->popupOf(window); popup && !popup->leaving)
    popup->pageClose->ask([self, window] { self->leave(window); });
  return TRUE;
}

void PopupWindows::Impl::onTitle(WebKitWebView* view, GParamSpec*, gpointer impl) {
  Popup* popup = static_cast<Impl*>(impl)->popupOf(view);
  if (!popup) return;
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(popup->window), title && *title ? title : kUntitled);
}

void PopupWindows::Impl::onWindowDestroyed(GtkWidget* window, gpointer impl) {
  static_cast<Impl*>(impl)->forget(window);
}

PopupWindows::PopupWindows(WebKitWebView* owner, WebKitSettings* settings,
                           const std::vector<std::string>& appOrigins, const UrlHandler& elsewhere)
    : impl_(std::make_unique<Impl>(owner, settings, appOrigins, elsewhere)) {
  g_signal_connect(owner, "create", G_CALLBACK(Impl::onCreate), impl_.get());
}

PopupWindows::~PopupWindows() = default;

void PopupWindows::askToClose(std::function<void()> agreed) {
  impl_->askToClose(std::move(agreed));
}

void PopupWindows::leaveAll(std::function<void()> left) { impl_->leaveAll(std::move(left)); }

}  // namespace vm
