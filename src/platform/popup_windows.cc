#include "platform/popup_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/navigation_policy.h"
#include "platform/user_gestures.h"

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
};

struct PopupWindows::Impl {
  Impl(WebKitWebView* o, const std::vector<std::string>& origins, const UrlHandler& handler)
      : owner(o), appOrigins(origins), elsewhere(handler) {}
  ~Impl();

  GtkWidget* open(WebKitWebView* from, WebKitNavigationAction* action);
  Popup* popupOf(WebKitWebView* view);
  void forget(GtkWidget* window);

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer impl);
  static void onReadyToShow(WebKitWebView*, gpointer impl);
  static void onClose(WebKitWebView*, gpointer impl);
  static void onTitle(WebKitWebView*, GParamSpec*, gpointer impl);
  static void onWindowDestroyed(GtkWidget*, gpointer impl);

  WebKitWebView* owner;
  const std::vector<std::string>& appOrigins;
  const UrlHandler& elsewhere;
  std::vector<std::unique_ptr<Popup>> popups;
};

PopupWindows::Impl::~Impl() {
  g_signal_handlers_disconnect_by_data(owner, this);
  for (auto& popup : popups) {
    g_signal_handlers_disconnect_by_data(popup->window, this);
    g_signal_handlers_disconnect_by_data(popup->view, this);
    popup->navigation.reset();
    gtk_widget_destroy(popup->window);
  }
}

Popup* PopupWindows::Impl::popupOf(WebKitWebView* view) {
  auto found = std::find_if(popups.begin(), popups.end(),
                            [view](const auto& popup) { return popup->view == view; });
  return found == popups.end() ? nullptr : found->get();
}

void PopupWindows::Impl::forget(GtkWidget* window) {
  std::erase_if(popups, [window](const auto& popup) { return popup->window == window; });
}

// The new view shares the opener's session and web process, but not its user
// scripts: the bridge stays with the main view.
GtkWidget* PopupWindows::Impl::open(WebKitWebView* from, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uriText = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = uriText ? uriText : "";
  if (!opensInClient(uri, appOrigins)) {
    UserGestures& gestures = UserGestures::of(webkit_web_view_get_context(from));
    if (elsewhere && !uri.empty() && gestures.allowHandOff(gestures.pressOf(action), uri))
      elsewhere(uri);
    return nullptr;
  }
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  auto popup = std::make_unique<Popup>();
  popup->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", from,
                                             "user-content-manager", content, "settings",
                                             webkit_web_view_get_settings(from), nullptr));
  popup->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(popup->window), kUntitled);
  gtk_window_set_default_size(GTK_WINDOW(popup->window), kDefaultWidth, kDefaultHeight);
  gtk_container_add(GTK_CONTAINER(popup->window), GTK_WIDGET(popup->view));
  // A popup whose first page went elsewhere has nothing to show.
  std::function<void()> firstPageStopped;
  if (!uri.empty() && uri != "about:blank")
    firstPageStopped = [this, view = popup->view] { onClose(view, this); };
  popup->navigation =
      std::make_unique<NavigationPolicy>(popup->view, appOrigins, elsewhere, firstPageStopped);
  g_signal_connect(popup->view, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(popup->view, "ready-to-show", G_CALLBACK(onReadyToShow), this);
  g_signal_connect(popup->view, "close", G_CALLBACK(onClose), this);
  g_signal_connect(popup->view, "notify::title", G_CALLBACK(onTitle), this);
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

// window.close() of the popup's page: the window goes once the engine is
// done with the signal.
void PopupWindows::Impl::onClose(WebKitWebView* view, gpointer impl) {
  Popup* popup = static_cast<Impl*>(impl)->popupOf(view);
  if (!popup) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer window) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(window));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(popup->window), g_object_unref);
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

PopupWindows::PopupWindows(WebKitWebView* owner, const std::vector<std::string>& appOrigins,
                           const UrlHandler& elsewhere)
    : impl_(std::make_unique<Impl>(owner, appOrigins, elsewhere)) {
  g_signal_connect(owner, "create", G_CALLBACK(Impl::onCreate), impl_.get());
}

PopupWindows::~PopupWindows() = default;

}  // namespace vm
