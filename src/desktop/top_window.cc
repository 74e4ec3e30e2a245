#include "desktop/top_window.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "desktop/gdk_display_kind.h"
#include "desktop/toolkit_start.h"
#include "desktop/top_window_native.h"
#include "desktop/wayland_activation.h"

namespace vm {

struct TopWindow::Impl {
  ~Impl();
  WindowGeometry geometry() const;
  void reportChanges();

  // The GLib signal handlers; their user data is the Impl.
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer impl);
  static gboolean onStateChange(GtkWidget*, GdkEventWindowState*, gpointer impl);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer impl);
  static gboolean onFocusIn(GtkWidget* widget, GdkEventFocus*, gpointer);
  static void onRealize(GtkWidget* widget, gpointer);

  WindowStateFlags stateFlags() const;
  void askForAttention();

  GtkWidget* window = nullptr;
  DisplayKind display = DisplayKind::X11;
  Events events;
  WindowGeometry last{-1, -1, -1, -1};
  // What was last reported as worth keeping.
  WindowGeometry kept{-1, -1, -1, -1};
};

gboolean TopWindow::Impl::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer impl) {
  static_cast<Impl*>(impl)->reportChanges();
  return FALSE;
}

// A window leaving the compositor's layout (tiled, maximised) may keep the
// size it had there, so the state change alone can make a size worth keeping.
gboolean TopWindow::Impl::onStateChange(GtkWidget*, GdkEventWindowState*, gpointer impl) {
  static_cast<Impl*>(impl)->reportChanges();
  return FALSE;
}

gboolean TopWindow::Impl::onDelete(GtkWidget*, GdkEvent*, gpointer impl) {
  auto* w = static_cast<Impl*>(impl);
  if (w->events.closeRequest) w->events.closeRequest();
  return TRUE;  // the window is neither closed nor hidden here
}

gboolean TopWindow::Impl::onFocusIn(GtkWidget* widget, GdkEventFocus*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

void TopWindow::Impl::onRealize(GtkWidget* widget, gpointer) {
  // X11 window managers honour these hints: everything but maximise.
  gdk_window_set_functions(gtk_widget_get_window(widget),
                           static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE |
                                                      GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

void TopWindow::Impl::reportChanges() {
  const WindowGeometry now = geometry();
  if (now.width != last.width || now.height != last.height) {
    last = now;
    if (events.size) events.size(now.width, now.height);
  }
  const GeometryToKeep keep = geometryToKeep(display, stateFlags());
  if (keep.size && (now.width != kept.width || now.height != kept.height)) {
    kept.width = now.width;
    kept.height = now.height;
    if (events.keptSize) events.keptSize(now.width, now.height);
  }
  if (keep.position && (now.left != kept.left || now.top != kept.top)) {
    kept.left = now.left;
    kept.top = now.top;
    if (events.move) events.move(now.left, now.top);
  }
}

WindowStateFlags TopWindow::Impl::stateFlags() const {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  const GdkWindowState state = gdkWindow ? gdk_window_get_state(gdkWindow) : GdkWindowState{};
  WindowStateFlags flags;
  flags.tiled = (state & (GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED |
                          GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
                          GDK_WINDOW_STATE_LEFT_TILED)) != 0;
  flags.maximised = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  flags.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return flags;
}

WindowGeometry TopWindow::Impl::geometry() const {
  WindowGeometry g;
  gtk_window_get_position(GTK_WINDOW(window), &g.left, &g.top);
  gtk_window_get_size(GTK_WINDOW(window), &g.width, &g.height);
  return g;
}

TopWindow::Impl::~Impl() {
  if (window) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
}

TopWindow::TopWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TopWindow::~TopWindow() = default;

std::unique_ptr<TopWindow> TopWindow::create(const std::string& title, const WindowGeometry& geometry,
                                             int minWidth, int minHeight, Events events) {
  if (!startToolkit()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->events = std::move(events);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl->window = window;
  impl->display = displayKindOf(gtk_widget_get_display(window));
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
  gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_NORTH_WEST);
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
  GdkGeometry hints{};
  hints.min_width = minWidth;
  hints.min_height = minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (appliesStoredPosition(impl->display))
    gtk_window_move(GTK_WINDOW(window), geometry.left, geometry.top);
  g_signal_connect(window, "configure-event", G_CALLBACK(Impl::onConfigure), impl.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(Impl::onStateChange), impl.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(Impl::onDelete), impl.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(Impl::onFocusIn), nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(Impl::onRealize), nullptr);
  gtk_widget_show(window);
  return std::unique_ptr<TopWindow>(new TopWindow(std::move(impl)));
}

WindowGeometry TopWindow::geometry() const { return impl_->geometry(); }

void TopWindow::present(const std::string& activationToken) {
  if (activationToken.empty()) {
    impl_->askForAttention();
    return;
  }
  GtkWindow* window = GTK_WINDOW(impl_->window);
  // The launcher's token lets the window manager's focus-stealing prevention
  // (X11: the time stamp in the startup id) or the compositor (Wayland: the
  // activation token) accept the raise, and the launcher's busy cursor ends.
  gtk_window_set_startup_id(window, activationToken.c_str());
  gtk_window_present(window);
}

// What the window manager reports while the window goes is not where the
// user left it: the geometry is no longer told.
void TopWindow::hide() {
  impl_->events.size = nullptr;
  impl_->events.keptSize = nullptr;
  impl_->events.move = nullptr;
  gtk_widget_hide(impl_->window);
}

// Without a launcher's token nobody vouches for a user's wish to see the
// window: the desktop is asked to show that it wants attention, and decides
// by its own rule whether to raise it as well.
void TopWindow::Impl::askForAttention() {
  GtkWindow* w = GTK_WINDOW(window);
  if (display == DisplayKind::Wayland) {
    const std::string token = attentionToken(gtk_widget_get_display(window));
    if (token.empty()) return;  // the compositor offers no activation
    gtk_window_set_startup_id(w, token.c_str());
    gtk_window_present(w);
    return;
  }
  // X11 window managers show the urgency hint until the window has the
  // focus; focus-in takes it away, so a window that has it gets none.
  if (!gtk_window_is_active(w)) gtk_window_set_urgency_hint(w, TRUE);
  gtk_window_present(w);
}

GtkWidget* TopWindowNative::widget(const TopWindow& window) { return window.impl_->window; }

}  // namespace vm
