/*
 * Handles a view's own shortcuts and Ctrl+wheel zoom. viewKeyAction matches a key against the
 * kKeys table, steppedZoomPercent moves along the fixed zoom ladder, and storedZoomPercent checks
 * a saved zoom. ViewKeys::Impl listens to the view's key and scroll signals and turns a matched
 * action into a zoom change or one of the caller's commands, reporting each zoom it sets through
 * commands.zoomed. Keys reach Impl only after the page has left them unhandled.
 */
#include "web/view_keys.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "base/numbers.h"

namespace vm {
namespace {

// Ascending, as the binary searches in steppedZoomPercent need.
constexpr int kZoomSteps[] = {50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};
constexpr int kLeastZoom = kZoomSteps[0];
constexpr int kMostZoom = kZoomSteps[std::size(kZoomSteps) - 1];

struct KeyRow {
  unsigned keyval;         // lower case for letters
  unsigned modifiers;      // exactly these, besides Shift where it may be held
  bool shiftMayBeHeld;     // the key's symbol needs Shift on some layouts
  ViewKeyAction action;
};

constexpr unsigned kCtrl = GDK_CONTROL_MASK;

// The first matching row wins. F5 has two rows, so it reloads with or without Ctrl.
constexpr KeyRow kKeys[] = {
    {GDK_KEY_f, kCtrl, false, ViewKeyAction::Find},
    {GDK_KEY_plus, kCtrl, true, ViewKeyAction::ZoomIn},
    {GDK_KEY_equal, kCtrl, true, ViewKeyAction::ZoomIn},
    {GDK_KEY_KP_Add, kCtrl, false, ViewKeyAction::ZoomIn},
    {GDK_KEY_minus, kCtrl, false, ViewKeyAction::ZoomOut},
    {GDK_KEY_KP_Subtract, kCtrl, false, ViewKeyAction::ZoomOut},
    {GDK_KEY_0, kCtrl, false, ViewKeyAction::ZoomReset},
    {GDK_KEY_KP_0, kCtrl, false, ViewKeyAction::ZoomReset},
    {GDK_KEY_KP_Insert, kCtrl, false, ViewKeyAction::ZoomReset},  // keypad 0 without NumLock
    {GDK_KEY_F5, 0, false, ViewKeyAction::Reload},
    {GDK_KEY_F5, kCtrl, false, ViewKeyAction::Reload},
    {GDK_KEY_r, kCtrl, true, ViewKeyAction::Reload},
    {GDK_KEY_p, kCtrl, false, ViewKeyAction::Print},
    {GDK_KEY_q, kCtrl, false, ViewKeyAction::Close},
};

// The modifiers that make a key another one; lock keys and buttons do not.
constexpr unsigned kKeyModifiers =
    GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;

}  // namespace

ViewKeyAction viewKeyAction(unsigned keyval, unsigned modifiers) {
  // Lower case lets Ctrl+Shift+R, whose keyval is "R", reach the r row.
  const unsigned key = gdk_keyval_to_lower(keyval);
  // Lock keys and mouse buttons are masked off so that they never block a match.
  const unsigned held = modifiers & kKeyModifiers;
  for (const KeyRow& row : kKeys) {
    if (row.keyval != key) continue;
    // Shift is ignored only on rows that allow it. Ctrl+Shift+R reloads, but Ctrl+Shift+F holds
    // Ctrl|Shift against Find's Ctrl alone and matches nothing.
    const unsigned wanted = row.shiftMayBeHeld ? held & ~unsigned(GDK_SHIFT_MASK) : held;
    if (wanted == row.modifiers) return row.action;
  }
  return ViewKeyAction::None;
}

int steppedZoomPercent(int percent, int steps) {
  // The value is clamped to 50..300 first, then each step moves to the next ladder value: 105 up
  // gives 110, 105 down gives 100, and 300 up stays 300.
  int level = std::clamp(percent, kLeastZoom, kMostZoom);
  for (; steps > 0; --steps) {
    auto next = std::upper_bound(std::begin(kZoomSteps), std::end(kZoomSteps), level);
    level = next == std::end(kZoomSteps) ? kMostZoom : *next;
  }
  for (; steps < 0; ++steps) {
    auto below = std::lower_bound(std::begin(kZoomSteps), std::end(kZoomSteps), level);
    level = below == std::begin(kZoomSteps) ? kLeastZoom : *std::prev(below);
  }
  return level;
}

int storedZoomPercent(const std::string& text) {
  const std::optional<long long> value = wholeInteger(text);
  // Text that is out of range or not a whole number gives the default. A value in range need not
  // be on the ladder: "105" gives 105.
  if (!value || *value < kLeastZoom || *value > kMostZoom) return kZoomDefaultPercent;
  return static_cast<int>(*value);
}

struct ViewKeys::Impl {
  Impl(WebKitWebView* v, const std::function<void()>& r, Commands c)
      : view(v), reload(r), commands(std::move(c)) {
    // After the view's own handler: it hands the key to the page first and
    // brings it back here only when the page left it unhandled.
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(onKey), this);
    // Not connected after, so the TRUE from onScroll stops a Ctrl scroll before the view scrolls
    // the page.
    g_signal_connect(view, "scroll-event", G_CALLBACK(onScroll), this);
  }
  // Removes both handlers whose data is this Impl before it is freed.
  ~Impl() { g_signal_handlers_disconnect_by_data(view, this); }

  bool act(ViewKeyAction action);
  void zoomBy(int steps);
  void zoomTo(int percent);
  int zoomPercent() const {
    // The engine's zoom is a factor: 1.1 rounds to 110.
    return static_cast<int>(std::lround(webkit_web_view_get_zoom_level(view) * 100));
  }
  static void run(const std::function<void()>& command) {
    if (command) command();
  }

  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer impl);
  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer impl);

  WebKitWebView* view;
  const std::function<void()>& reload;
  Commands commands;
  // Smooth scrolling (touchpads) comes in fractions of a step.
  double wheelDelta = 0;
};

bool ViewKeys::Impl::act(ViewKeyAction action) {
  switch (action) {
    // Only None lets the key go on; any other action counts as handled even when its command is
    // empty.
    case ViewKeyAction::None: return false;
    case ViewKeyAction::Find: run(commands.find); break;
    case ViewKeyAction::ZoomIn: zoomBy(1); break;
    case ViewKeyAction::ZoomOut: zoomBy(-1); break;
    case ViewKeyAction::ZoomReset: zoomTo(kZoomDefaultPercent); break;
    case ViewKeyAction::Reload: run(reload); break;
    case ViewKeyAction::Print: run(commands.print); break;
    case ViewKeyAction::Close: run(commands.close); break;
  }
  return true;
}

void ViewKeys::Impl::zoomBy(int steps) { zoomTo(steppedZoomPercent(zoomPercent(), steps)); }

void ViewKeys::Impl::zoomTo(int percent) {
  // With no change nothing is set and zoomed is not called, so zooming in at 300 is silent.
  if (percent == zoomPercent()) return;
  webkit_web_view_set_zoom_level(view, percent / 100.0);
  if (commands.zoomed) commands.zoomed(percent);
}

gboolean ViewKeys::Impl::onKey(GtkWidget*, GdkEventKey* event, gpointer impl) {
  return static_cast<Impl*>(impl)->act(viewKeyAction(event->keyval, event->state)) ? TRUE : FALSE;
}

gboolean ViewKeys::Impl::onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Only Ctrl alone zooms. With Shift, Alt or Super also held, or without Ctrl, the scroll goes on
  // to the page.
  if ((event->state & kKeyModifiers) != GDK_CONTROL_MASK) return FALSE;
  int steps = 0;
  if (event->direction == GDK_SCROLL_UP) steps = 1;
  if (event->direction == GDK_SCROLL_DOWN) steps = -1;
  if (event->direction == GDK_SCROLL_SMOOTH) {
    // delta_y is positive downwards, so it is subtracted. Whole steps are taken and the rest is
    // kept: -0.4 three times gives 0.4, 0.8, then 1.2, which is one step in, leaving 0.2.
    self->wheelDelta -= event->delta_y;
    steps = static_cast<int>(self->wheelDelta);
    self->wheelDelta -= steps;
  }
  if (steps != 0) self->zoomBy(steps);
  // Taken even before a whole step is reached, so a Ctrl scroll never moves the page.
  return TRUE;
}

ViewKeys::ViewKeys(WebKitWebView* view, const std::function<void()>& reload, Commands commands)
    : impl_(std::make_unique<Impl>(view, reload, std::move(commands))) {}

ViewKeys::~ViewKeys() = default;

void ViewKeys::setZoomPercent(int percent) {
  // A step count of 0 only clamps, so 105 is kept. The zoom is set directly, without a call to
  // commands.zoomed.
  webkit_web_view_set_zoom_level(impl_->view, steppedZoomPercent(percent, 0) / 100.0);
}

}  // namespace vm
