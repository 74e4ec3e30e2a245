/*
 * Turns the display kind and the compositor's state flags into the parts of the geometry to keep,
 * and says whether a stored position can be applied.
 */
#include "desktop/window_geometry_rule.h"

namespace vm {

GeometryToKeep geometryToKeep(DisplayKind display, WindowStateFlags state) {
  if (display == DisplayKind::X11) return {true, true};
  const bool laidOutByCompositor = state.tiled || state.maximised || state.fullscreen;
  return {false, !laidOutByCompositor};
}

bool appliesStoredPosition(DisplayKind display) { return display == DisplayKind::X11; }

}  // namespace vm
