/*
 * geometryToKeep says, for a display kind and window state, whether the position and size of a
 * window are kept, and appliesStoredPosition whether a stored position is put back. On X11 both
 * are kept in every state; on Wayland the position never is, and the size only when no state flag
 * is set.
 */
#include "desktop/window_geometry_rule.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// One row per display and window state, with the two answers expected from geometryToKeep.
struct Case {
  DisplayKind display;
  WindowStateFlags state;
  bool keepPosition;
  bool keepSize;
};

TEST(WindowGeometryRule, WhatIsKeptOnEachDisplay) {
  const Case cases[] = {
      // X11: everything as the window manager reports it, whatever the state.
      {DisplayKind::X11, {}, true, true},
      {DisplayKind::X11, {.tiled = true}, true, true},
      {DisplayKind::X11, {.maximised = true}, true, true},
      {DisplayKind::X11, {.fullscreen = true}, true, true},
      // Wayland: never the position; the size of a free-standing window only.
      {DisplayKind::Wayland, {}, false, true},
      {DisplayKind::Wayland, {.tiled = true}, false, false},
      {DisplayKind::Wayland, {.maximised = true}, false, false},
      {DisplayKind::Wayland, {.fullscreen = true}, false, false},
      {DisplayKind::Wayland, {true, true, true}, false, false},
  };
  // The trace names the display and each flag, since failures of the nine rows would otherwise
  // look alike.
  for (const auto& [display, state, keepPosition, keepSize] : cases) {
    SCOPED_TRACE(::testing::Message() << (display == DisplayKind::X11 ? "X11" : "Wayland") << " tiled "
                                      << state.tiled << " maximised " << state.maximised
                                      << " fullscreen " << state.fullscreen);
    const GeometryToKeep kept = geometryToKeep(display, state);
    EXPECT_EQ(kept.position, keepPosition);
    EXPECT_EQ(kept.size, keepSize);
  }
}

TEST(WindowGeometryRule, StoredPositionAppliesOnX11Only) {
  EXPECT_TRUE(appliesStoredPosition(DisplayKind::X11));
  EXPECT_FALSE(appliesStoredPosition(DisplayKind::Wayland));
}

}  // namespace
}  // namespace vm
