#include "web/context_menu.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iterator>

namespace vm {

namespace {

// The engine's translation domain: the client's Reload reads like the
// entries around it, in the user's language.
constexpr const char* kEngineTextDomain = "WebKitGTK-4.1";

}  // namespace

bool keepsContextMenuEntry(int engineAction) {
  static constexpr WebKitContextMenuAction kLeaving[] = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,  // the engine's would reload a page the client chose
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
  };
  return std::find(std::begin(kLeaving), std::end(kLeaving), engineAction) == std::end(kLeaving);
}

struct ContextMenu::Impl {
  Impl(WebKitWebView* v, const std::function<void()>& r);
  ~Impl();
  void adapt(WebKitContextMenu* menu);

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer impl);
  static void onReload(GSimpleAction*, GVariant*, gpointer impl);

  WebKitWebView* view;
  const std::function<void()>& reload;
  // One action for every menu shown: the menus' entries hold it, and it
  // outlives none of this.
  GSimpleAction* reloadAction;
};

ContextMenu::Impl::Impl(WebKitWebView* v, const std::function<void()>& r)
    : view(v), reload(r), reloadAction(g_simple_action_new("velomark-reload", nullptr)) {
  g_signal_connect(reloadAction, "activate", G_CALLBACK(onReload), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
}

ContextMenu::Impl::~Impl() {
  g_signal_handlers_disconnect_by_data(view, this);
  g_signal_handlers_disconnect_by_data(reloadAction, this);
  g_object_unref(reloadAction);
}

// The engine's Reload gives its place to the client's; the other entries
// that leave go. A separator left first, last or twice in a row goes too.
void ContextMenu::Impl::adapt(WebKitContextMenu* menu) {
  guint position = 0;
  bool lastWasSeparator = true;
  while (position < webkit_context_menu_get_n_items(menu)) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, position);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (action == WEBKIT_CONTEXT_MENU_ACTION_RELOAD) {
      webkit_context_menu_remove(menu, item);
      webkit_context_menu_insert(
          menu,
          webkit_context_menu_item_new_from_gaction(
              G_ACTION(reloadAction), g_dgettext(kEngineTextDomain, "_Reload"), nullptr),
          static_cast<gint>(position));
    } else if ((separator && lastWasSeparator) || (!separator && !keepsContextMenuEntry(action))) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    lastWasSeparator = separator;
    ++position;
  }
  const guint count = webkit_context_menu_get_n_items(menu);
  if (count > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

gboolean ContextMenu::Impl::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult*, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  self->adapt(menu);
  // Nothing left to offer: no empty menu.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void ContextMenu::Impl::onReload(GSimpleAction*, GVariant*, gpointer impl) {
  auto* self = static_cast<Impl*>(impl);
  if (self->reload) self->reload();
}

ContextMenu::ContextMenu(WebKitWebView* view, const std::function<void()>& reload)
    : impl_(std::make_unique<Impl>(view, reload)) {}

ContextMenu::~ContextMenu() = default;

}  // namespace vm
