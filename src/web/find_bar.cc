/*
 * Builds a search bar in an overlay above a web view and drives the view's find controller from
 * it. Each edit of the field starts a fresh count and search; Enter, the arrow keys and the
 * buttons step through the controller's last search, and restart it when the field's text has
 * changed since then. The controller reports counts later through its counted-matches signal,
 * which sets the label and the field's accessible description together. The widgets belong to the
 * overlay, and the destructor disconnects the handlers that carry Impl as data, so no late signal
 * reaches a freed Impl.
 */
#include "web/find_bar.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"

namespace vm {
namespace {

// Case is ignored, and stepping past the last match wraps to the first (and back from the first to
// the last).
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Counting stops here: a page of a million "e"s must not hold the engine.
constexpr guint kMostCounted = 1000;

}  // namespace

std::string matchCountText(unsigned count) {
  if (count == 0) return "No matches";
  if (count == 1) return "1 match";
  // Counts are requested with kMostCounted as their limit, so a count at or past it is shown as a
  // lower bound: with 1000 it reads "More than 999 matches".
  if (count >= kMostCounted) return "More than " + std::to_string(kMostCounted - 1) + " matches";
  return std::to_string(count) + " matches";
}

struct FindBar::Impl {
  Impl(WebKitWebView* v, GtkOverlay* overlay);
  ~Impl();

  void open();
  void close();
  void search();
  void step(bool forward);
  void showCount(unsigned count);
  void setCountText(const char* text);
  void describeFieldByCount();

  static void onChanged(GtkEditable*, gpointer impl);
  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer impl);
  static void onCounted(WebKitFindController*, guint count, gpointer impl);

  WebKitWebView* view;
  WebKitFindController* finder;  // the view's
  GtkWidget* bar;                // owned by the overlay
  GtkWidget* field;
  GtkWidget* count;
  GtkWidget* previous;
  GtkWidget* next;
  GtkWidget* closer;
};

namespace {

GtkWidget* iconButton(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  // Buttons never take focus, so clicking one leaves the keyboard in the field, where Enter and
  // Escape keep working.
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

}  // namespace

FindBar::Impl::Impl(WebKitWebView* v, GtkOverlay* overlay)
    : view(v), finder(webkit_web_view_get_find_controller(v)) {
  bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "background");
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "frame");
  gtk_widget_set_halign(bar, GTK_ALIGN_END);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_margin_end(bar, 16);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 4);
  field = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(field), 24);
  count = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(count), 12);
  previous = iconButton("go-up-symbolic", "Previous match (Shift+Enter)");
  next = iconButton("go-down-symbolic", "Next match (Enter)");
  closer = iconButton("window-close-symbolic", "Close (Escape)");
  for (GtkWidget* part : {field, count, previous, next, closer})
    gtk_box_pack_start(GTK_BOX(bar), part, FALSE, FALSE, 0);
  // Shows the children once, then marks the bar no-show-all so that showing an ancestor's whole
  // tree leaves the bar hidden; only open() shows it.
  gtk_widget_show_all(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  gtk_overlay_add_overlay(overlay, bar);

  g_signal_connect(field, "changed", G_CALLBACK(onChanged), this);
  g_signal_connect(field, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect_swapped(previous, "clicked",
                           G_CALLBACK(+[](Impl* self) { self->step(false); }), this);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](Impl* self) { self->step(true); }),
                           this);
  g_signal_connect_swapped(closer, "clicked", G_CALLBACK(+[](Impl* self) { self->close(); }),
                           this);
  // The count comes back asynchronously, here and not as a return value of the count request in
  // search().
  g_signal_connect(finder, "counted-matches", G_CALLBACK(onCounted), this);
  describeFieldByCount();
}

FindBar::Impl::~Impl() {
  // The count label has no handlers, so it is left out; the other widgets and the finder each had
  // handlers connected with this as data.
  g_signal_handlers_disconnect_by_data(finder, this);
  for (GtkWidget* part : {field, previous, next, closer})
    g_signal_handlers_disconnect_by_data(part, this);
}

void FindBar::Impl::open() {
  gtk_widget_show(bar);
  // The search runs at once on the field's old text, so the highlights and count return with the
  // bar.
  gtk_widget_grab_focus(field);  // selects the last search, so typing replaces it
  search();
}

void FindBar::Impl::close() {
  // Ends the search so the page's match highlights go before the bar hides.
  webkit_find_controller_search_finish(finder);
  gtk_widget_hide(bar);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void FindBar::Impl::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(field));
  // An empty field ends any running search and blanks both the label and the field's description,
  // so a screen reader hears no stale count.
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder);
    setCountText("");
    return;
  }
  // Counting and searching are two separate requests with the same text, options and limit; the
  // count arrives later through onCounted.
  webkit_find_controller_count_matches(finder, text, kFindOptions, kMostCounted);
  webkit_find_controller_search(finder, text, kFindOptions, kMostCounted);
}

void FindBar::Impl::step(bool forward) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(field));
  if (!text || !*text) return;
  // The controller steps through the search it last started.
  if (g_strcmp0(webkit_find_controller_get_search_text(finder), text) != 0) return search();
  // The controller still holds this text, so stepping moves its selection without recounting.
  if (forward)
    webkit_find_controller_search_next(finder);
  else
    webkit_find_controller_search_previous(finder);
}

void FindBar::Impl::showCount(unsigned matches) {
  const std::string text = matchCountText(matches);
  setCountText(text.c_str());
  // Each count shown is also logged, one line per finished count request.
  writeLog("Find bar: " + text);
}

// The count is the field's description as well: a screen reader tells the
// description of the focused field when it changes, so the count is heard
// while the user types.
void FindBar::Impl::setCountText(const char* text) {
  gtk_label_set_text(GTK_LABEL(count), text);
  atk_object_set_description(gtk_widget_get_accessible(field), text);
}

// From the field, the count is the text that describes it.
void FindBar::Impl::describeFieldByCount() {
  AtkObject* fieldObject = gtk_widget_get_accessible(field);
  AtkObject* countObject = gtk_widget_get_accessible(count);
  atk_object_add_relationship(fieldObject, ATK_RELATION_DESCRIBED_BY, countObject);
  atk_object_add_relationship(countObject, ATK_RELATION_DESCRIPTION_FOR, fieldObject);
}

void FindBar::Impl::onChanged(GtkEditable*, gpointer impl) { static_cast<Impl*>(impl)->search(); }

gboolean FindBar::Impl::onKey(GtkWidget*, GdkEventKey* event, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  // Shift only reverses Enter; the arrow keys go their own way whatever the modifiers.
  const bool shift = event->state & GDK_SHIFT_MASK;
  switch (event->keyval) {
    case GDK_KEY_Escape: self->close(); return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: self->step(!shift); return TRUE;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: self->step(true); return TRUE;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: self->step(false); return TRUE;
    // Any other key is left to the entry, which edits the text and so fires onChanged.
    default: return FALSE;
  }
}

void FindBar::Impl::onCounted(WebKitFindController*, guint matches, gpointer impl) {
  static_cast<Impl*>(impl)->showCount(matches);
}

FindBar::FindBar(WebKitWebView* view, GtkOverlay* overlay)
    : impl_(std::make_unique<Impl>(view, overlay)) {}

FindBar::~FindBar() = default;

void FindBar::open() { impl_->open(); }

}  // namespace vm
