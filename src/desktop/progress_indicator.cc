#include "desktop/progress_indicator.h"

#include <gtk-layer-shell.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include "desktop/gdk_display_kind.h"
#include "os/glib_ptr.h"

// A window that tells a screen reader it is busy for as long as it exists:
// GTK's own window gives its accessible object a fixed set of states.
struct VmBusyWindowAccessible {
  GtkWindowAccessible parent;
};
struct VmBusyWindowAccessibleClass {
  GtkWindowAccessibleClass parentClass;
};
G_DEFINE_TYPE(VmBusyWindowAccessible, vm_busy_window_accessible, GTK_TYPE_WINDOW_ACCESSIBLE)

static AtkStateSet* vm_busy_window_accessible_ref_state_set(AtkObject* object) {
  AtkStateSet* states =
      ATK_OBJECT_CLASS(vm_busy_window_accessible_parent_class)->ref_state_set(object);
  atk_state_set_add_state(states, ATK_STATE_BUSY);
  return states;
}

static void vm_busy_window_accessible_class_init(VmBusyWindowAccessibleClass* busyClass) {
  ATK_OBJECT_CLASS(busyClass)->ref_state_set = vm_busy_window_accessible_ref_state_set;
}

static void vm_busy_window_accessible_init(VmBusyWindowAccessible*) {}

struct VmBusyWindow {
  GtkWindow parent;
};
struct VmBusyWindowClass {
  GtkWindowClass parentClass;
};
G_DEFINE_TYPE(VmBusyWindow, vm_busy_window, GTK_TYPE_WINDOW)

static void vm_busy_window_class_init(VmBusyWindowClass* windowClass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(windowClass),
                                       vm_busy_window_accessible_get_type());
}

static void vm_busy_window_init(VmBusyWindow*) {}

namespace vm {

namespace {

constexpr int kWindowSize = 100;
constexpr int kTextMargin = 1;
constexpr int kTextSize = 98;
// In pixels, not points, so that the circles fill most of the 98-pixel field
// whatever the screen's resolution.
constexpr int kFontPixels = 60;
constexpr const char* kFontFamily = "Arial";
// A source that is always ready must not keep one pass from returning.
constexpr int kMostEventsPerPass = 100;

// The font is used only when the font system can give a font for it; with
// fontconfig that is also a metric-compatible substitute.
void useIndicatorFont(GtkWidget* label) {
  OwnedBy<PangoFontDescription, pango_font_description_free> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), kFontFamily);
  pango_font_description_set_absolute_size(font.get(), kFontPixels * PANGO_SCALE);
  GObjectPtr<PangoFont> loaded(
      pango_context_load_font(gtk_widget_get_pango_context(label), font.get()));
  if (loaded == nullptr) return;
  OwnedBy<PangoAttrList, pango_attr_list_unref> attributes(pango_attr_list_new());
  pango_attr_list_insert(attributes.get(), pango_attr_font_desc_new(font.get()));
  gtk_label_set_attributes(GTK_LABEL(label), attributes.get());
}

// GTK's "decorated" and "accept focus" are X11 hints: an xdg-shell
// compositor frames a toplevel and gives it the focus as it likes. A layer
// surface is drawn as it is, takes no keyboard input and, anchored to no
// edge, is centred by the compositor at the size the client asks for. Where
// the compositor has no layer shell (GNOME), an empty title bar of our own
// tells it that the client draws the decorations, so none are drawn; the
// focus is then the compositor's to give.
void keepOffTheDesktopsWay(GtkWindow* window) {
  if (displayKindOf(gtk_widget_get_display(GTK_WIDGET(window))) != DisplayKind::Wayland) return;
  if (gtk_layer_is_supported()) {
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "velomark-progress");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    return;
  }
  gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
}

class GtkProgressIndicator : public ProgressIndicator {
 public:
  explicit GtkProgressIndicator(const std::string& description) {
    window_ =
        GTK_WIDGET(g_object_new(vm_busy_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr));
    // Our own reference: the pointer stays valid until the destructor,
    // whatever else destroys the window.
    g_object_ref(window_);
    auto* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_widget_set_size_request(window_, kWindowSize, kWindowSize);
    keepOffTheDesktopsWay(window);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed);
    label_ = gtk_label_new("");
    gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(GTK_LABEL(label_), 0.5F);
    gtk_label_set_yalign(GTK_LABEL(label_), 0.5F);
    gtk_widget_set_size_request(label_, kTextSize, kTextSize);
    useIndicatorFont(label_);
    gtk_fixed_put(GTK_FIXED(fixed), label_, kTextMargin, kTextMargin);
    describe(description);
    gtk_widget_show_all(window_);
  }

  ~GtkProgressIndicator() override {
    // Hidden first, and the hiding handled, so that the accessibility
    // bridge has seen the window go before its objects do; then the X
    // server hears of the unmapping before the caller moves on.
    gtk_widget_hide(window_);
    handlePendingEvents();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    handlePendingEvents();
  }

  GtkProgressIndicator(const GtkProgressIndicator&) = delete;
  GtkProgressIndicator& operator=(const GtkProgressIndicator&) = delete;

  void showText(const std::string& text) override {
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  }

  void handlePendingEvents() override {
    for (int i = 0; i < kMostEventsPerPass && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

 private:
  // The frames are drawings, not words: the window and its text field both
  // carry the description, the field as a progress bar.
  void describe(const std::string& description) {
    atk_object_set_name(gtk_widget_get_accessible(window_), description.c_str());
    AtkObject* field = gtk_widget_get_accessible(label_);
    atk_object_set_role(field, ATK_ROLE_PROGRESS_BAR);
    atk_object_set_name(field, description.c_str());
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
};

}  // namespace

std::unique_ptr<ProgressIndicator> openProgressIndicator(const std::string& description) {
  return std::make_unique<GtkProgressIndicator>(description);
}

}  // namespace vm
