#include "web/page_close.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "base/log.h"

namespace vm {

namespace {

// How long the page may take to answer the close request when it asks
// nobody anything, and to be left: a hanging web process must not keep the
// run going.
constexpr guint kAnswerMs = 5000;
constexpr guint kLeaveMs = 3000;
// What the leaving handlers sent (a beacon) goes out through the engine's
// network process after the page has gone; it ends with the client.
constexpr guint kSendingMs = 250;
constexpr const char* kLeftPage = "about:blank";

}  // namespace

struct PageClose::Impl {
  // Asking: the page runs its beforeunload handlers. UserAsked: it asked the
  // user, who has not said to leave (yet). Agreed: waiting to be left.
  enum class Stage { Idle, Asking, UserAsked, Agreed, Leaving };

  Impl(WebKitWebView* v, std::function<void()> closed);
  ~Impl();
  bool showsPage() const;
  void ask(std::function<void()> agreed);
  void agree();
  void leave(std::function<void()> left);
  void arm(guint ms, void (*expired)(Impl&));
  void disarm();

  static void onClose(WebKitWebView*, gpointer impl);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer impl);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer impl);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer impl);

  WebKitWebView* view;
  Stage stage = Stage::Idle;
  std::function<void()> whenAgreed;
  std::function<void()> whenLeft;
  std::function<void()> closedByPage;
  guint timer = 0;
};

PageClose::Impl::Impl(WebKitWebView* v, std::function<void()> closed)
    : view(v), closedByPage(std::move(closed)) {
  g_signal_connect(view, "close", G_CALLBACK(onClose), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), this);
}

PageClose::Impl::~Impl() {
  disarm();
  g_signal_handlers_disconnect_by_data(view, this);
}

bool PageClose::Impl::showsPage() const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && *uri;
}

void PageClose::Impl::ask(std::function<void()> agreed) {
  if (stage == Stage::Leaving) return;  // on its way out already
  whenAgreed = std::move(agreed);
  if (!showsPage()) {
    agree();
    return;
  }
  stage = Stage::Asking;
  arm(kAnswerMs, [](Impl& self) {
    writeLog("WARN: The page did not answer the close request in time; closing");
    self.agree();
  });
  webkit_web_view_try_close(view);
}

void PageClose::Impl::agree() {
  disarm();
  stage = Stage::Agreed;
  if (auto done = std::exchange(whenAgreed, nullptr)) done();
}

// The page's own window.close() emits the same signal as the answer to a
// request.
void PageClose::Impl::onClose(WebKitWebView*, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (self->stage == Stage::Asking || self->stage == Stage::UserAsked)
    self->agree();
  else if (self->stage != Stage::Leaving && self->closedByPage)
    self->closedByPage();
}

// The document is torn down when another one replaces it: that is when its
// pagehide and unload handlers run.
void PageClose::Impl::leave(std::function<void()> left) {
  whenLeft = std::move(left);
  if (!showsPage()) {
    disarm();
    stage = Stage::Idle;
    if (auto done = std::exchange(whenLeft, nullptr)) done();
    return;
  }
  stage = Stage::Leaving;
  arm(kLeaveMs, [](Impl& self) {
    writeLog("WARN: The page did not finish its leaving handlers in time; closing");
    if (auto done = std::exchange(self.whenLeft, nullptr)) done();
  });
  // The page itself goes to the empty page: a load the client started would
  // put the empty page into a web process of its own, started just to end.
  static const std::string leaving = std::string("location.replace('") + kLeftPage + "');";
  webkit_web_view_evaluate_javascript(view, leaving.c_str(), static_cast<gssize>(leaving.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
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
  self->arm(kSendingMs, [](Impl& me) {
    me.stage = Stage::Idle;
    if (auto done = std::exchange(me.whenLeft, nullptr)) done();
  });
}

// A page whose process has gone has nothing left to run or to say.
void PageClose::Impl::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (self->stage == Stage::Asking || self->stage == Stage::UserAsked) {
    self->agree();
  } else if (self->stage == Stage::Leaving) {
    self->disarm();
    self->stage = Stage::Idle;
    if (auto done = std::exchange(self->whenLeft, nullptr)) done();
  }
}

void PageClose::Impl::arm(guint ms, void (*expired)(Impl&)) {
  disarm();
  struct Firing {
    Impl* self;
    void (*expired)(Impl&);
  };
  timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* firing = static_cast<Firing*>(data);
        firing->self->timer = 0;
        firing->expired(*firing->self);
        return G_SOURCE_REMOVE;
      },
      new Firing{this, expired}, [](gpointer data) { delete static_cast<Firing*>(data); });
}

void PageClose::Impl::disarm() {
  if (timer) g_source_remove(std::exchange(timer, 0u));
}

PageClose::PageClose(WebKitWebView* view, std::function<void()> closedByPage)
    : impl_(std::make_unique<Impl>(view, std::move(closedByPage))) {}

PageClose::~PageClose() = default;

void PageClose::ask(std::function<void()> agreed) { impl_->ask(std::move(agreed)); }

void PageClose::leave(std::function<void()> left) { impl_->leave(std::move(left)); }

bool PageClose::underWay() const {
  using Stage = Impl::Stage;
  return impl_->stage == Stage::Asking || impl_->stage == Stage::Agreed ||
         impl_->stage == Stage::Leaving;
}

}  // namespace vm
