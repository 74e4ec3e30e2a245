// Which parts of the main window's geometry are the user's own and worth
// keeping for the next start, on each kind of display.
#pragma once

namespace vm {

enum class DisplayKind { X11, Wayland };

// What the compositor has done to the window's size; none of it is a size
// the user chose.
struct WindowStateFlags {
  bool tiled = false;
  bool maximised = false;
  bool fullscreen = false;
};

struct GeometryToKeep {
  bool position = false;
  bool size = false;
};

// X11 reports a position and size the window manager honours, so both are
// kept as they come. A Wayland client neither learns nor chooses where its
// window is, and a tiled, maximised or fullscreen size is the compositor's
// layout rather than the user's: only the size of a free-standing window
// is kept there.
GeometryToKeep geometryToKeep(DisplayKind display, WindowStateFlags state);

// A stored position can be applied only where the client places its window.
bool appliesStoredPosition(DisplayKind display);

}  // namespace vm
