// The kind of display a GDK display is. Private to the desktop layer.
#pragma once

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "desktop/window_geometry_rule.h"

namespace vm {

inline DisplayKind displayKindOf(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) return DisplayKind::Wayland;
#endif
  return DisplayKind::X11;
}

}  // namespace vm
