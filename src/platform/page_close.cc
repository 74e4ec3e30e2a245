#include "platform/page_close.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "base/log.h"

namespace vm {

namespace {

// How long the page may take to answer the close request when it asks
// nobody anything, and to be left once it agreed: a hanging web process
// must not keep the window up.
constexpr guint kAnswerMs = 5000;
constexpr guint kLeaveMs = 3000;
// What the leaving handlers sent (a beacon) goes out through the engine's
// network process after the page has gone; it ends with the client.
constexpr guint kSendingMs = 250;
constexpr const char* kLeftPage = "about:blank";

}  // namespace

struct PageClose::Impl {
  // Asking: the page runs its beforeunload handlers. UserAsked: it asked the
  // user, who has not said to leave (yet).
  enum class Stage { Idle, Asking, UserAsked, Leaving };

  explicit Impl(WebKitWebView* v);
  ~Impl();
  void request(std::function<void()> done);
  void leave();
  void finish();
  void arm(guint ms);
  void disarm();

  static void onClose(WebKitWebView*, gpointer impl);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer impl);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer impl);

  WebKitWebView* view;
  Stage stage = Stage::Idle;
  std::function<void()> closed;
  guint timer = 0;
};

PageClose::Impl::Impl(WebKitWebView* v) : view(v) {
  g_signal_connect(view, "close", G_CALLBACK(onClose), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
}

PageClose::Impl::~Impl() {
  disarm();
  g_signal_handlers_disconnect_by_data(view, this);
}

void PageClose::Impl::request(std::function<void()> done) {
  closed = std::move(done);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !*uri) {
    finish();
    return;
  }
  if (stage == Stage::Leaving) return;  // already on its way out
  stage = Stage::Asking;
  arm(kAnswerMs);
  webkit_web_view_try_close(view);
}

// The page's own window.close() emits the same signal; only an answer to the
// request counts.
void PageClose::Impl::onClose(WebKitWebView*, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (self->stage == Stage::Asking || self->stage == Stage::UserAsked) self->leave();
}

// The document is torn down when another one replaces it: that is when its
// pagehide and unload handlers run. The user has agreed to close: the window
// goes at once.
void PageClose::Impl::leave() {
  stage = Stage::Leaving;
  if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view)); gtk_widget_is_toplevel(window))
    gtk_widget_hide(window);
  arm(kLeaveMs);
  webkit_web_view_load_uri(view, kLeftPage);
}

gboolean PageClose::Impl::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  if (self->stage == Stage::Asking) {
    // The user answers; leaving brings the close signal, staying nothing.
    writeLog("The page asks whether to leave it");
    self->disarm();
    self->stage = Stage::UserAsked;
    return FALSE;
  }
  if (self->stage == Stage::Leaving) {
    // Already agreed to: the empty page replaces the page without asking twice.
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  return FALSE;
}

void PageClose::Impl::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (self->stage != Stage::Leaving || event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || std::string(uri) != kLeftPage) return;
  self->disarm();
  self->timer = g_timeout_add(
      kSendingMs,
      [](gpointer impl) -> gboolean {
        auto* me = static_cast<Impl*>(impl);
        me->timer = 0;
        me->finish();
        return G_SOURCE_REMOVE;
      },
      self);
}

void PageClose::Impl::finish() {
  disarm();
  stage = Stage::Idle;
  if (auto done = std::exchange(closed, nullptr)) done();
}

void PageClose::Impl::arm(guint ms) {
  disarm();
  timer = g_timeout_add(
      ms,
      [](gpointer impl) -> gboolean {
        auto* self = static_cast<Impl*>(impl);
        self->timer = 0;
        writeLog("WARN: The page did not finish its leaving handlers in time; closing");
        self->finish();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageClose::Impl::disarm() {
  if (timer) g_source_remove(std::exchange(timer, 0u));
}

PageClose::PageClose(WebKitWebView* view) : impl_(std::make_unique<Impl>(view)) {}

PageClose::~PageClose() = default;

void PageClose::request(std::function<void()> closed) { impl_->request(std::move(closed)); }

bool PageClose::underWay() const {
  return impl_->stage == Impl::Stage::Asking || impl_->stage == Impl::Stage::Leaving;
}

}  // namespace vm
