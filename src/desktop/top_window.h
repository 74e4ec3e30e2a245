// The program's top-level window.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vm {

struct WindowGeometry {
  int left = 0;
  int top = 0;
  int width = 0;   // inner (client) size
  int height = 0;
};

class TopWindow {
 public:
  struct Events {
    std::function<void(int width, int height)> size;  // inner size changed
    // The geometry worth keeping for the next start changed: the inner size
    // the user gave the window, and its outer position where the display
    // tells it (window_geometry_rule.h).
    std::function<void(int width, int height)> keptSize;
    std::function<void(int left, int top)> move;
    std::function<void()> closeRequest;  // the window stays open
  };

  // Shown at once with the inner size given, at (left, top) where the client
  // places its windows (X11), not centred, with a minimum inner size and
  // without a maximise function.
  static std::unique_ptr<TopWindow> create(const std::string& title, const WindowGeometry& geometry,
                                           int minWidth, int minHeight, Events events);
  ~TopWindow();
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;

  WindowGeometry geometry() const;
  // Brings the window to the front and gives it the keyboard focus (restored
  // when minimised) with activationToken, a launcher's startup id or Wayland
  // activation token that allows it. Without one (empty) the window is marked
  // as wanting attention, and the desktop decides whether to raise it too.
  void present(const std::string& activationToken);
  // Takes the window off the screen (the run is ending); it stays usable.
  void hide();

 private:
  struct Impl;
  // The toolkit's window, for the desktop and web layers only
  // (top_window_native.h).
  friend struct TopWindowNative;
  explicit TopWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
