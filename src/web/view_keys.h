// The browser keys of the window: find, zoom (also Ctrl+wheel), reload,
// print and close. The page sees every key first; only a key it left
// unhandled (no preventDefault) comes back to the view and acts here.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

enum class ViewKeyAction { None, Find, ZoomIn, ZoomOut, ZoomReset, Reload, Print, Close };

// The action of a key (a GDK key value) pressed with those modifiers (a
// GdkModifierType mask; lock keys and mouse buttons do not count).
ViewKeyAction viewKeyAction(unsigned keyval, unsigned modifiers);

// Zoom levels in percent, from 50 to 300, in the steps browsers take.
inline constexpr int kZoomDefaultPercent = 100;
// The next step after percent towards steps (positive: larger); a level
// between two steps goes to the nearer one in that direction.
int steppedZoomPercent(int percent, int steps);
// A stored zoom: a whole number of percent within 50..300, else 100.
int storedZoomPercent(const std::string& text);

class ViewKeys {
 public:
  struct Commands {
    std::function<void()> find;
    std::function<void()> print;
    std::function<void()> close;
    // The user changed the zoom to percent.
    std::function<void(int percent)> zoomed;
  };

  // reload is the view's reload; it outlives the keys.
  ViewKeys(WebKitWebView* view, const std::function<void()>& reload, Commands commands);
  ~ViewKeys();
  ViewKeys(const ViewKeys&) = delete;
  ViewKeys& operator=(const ViewKeys&) = delete;

  // Sets the zoom without telling zoomed (the stored level at start).
  void setZoomPercent(int percent);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
