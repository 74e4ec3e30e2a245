// Activation tokens of a Wayland compositor (xdg-activation-v1) that GTK 3
// does not ask for itself. Private to the desktop layer.
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace vm {

// A token for raising one of our windows that names no input event of the
// user's: the compositor applies its rule for requests without one, which
// is to mark the window as wanting attention rather than to give it the
// focus (GNOME, KDE, sway's default). Empty where display is not Wayland or
// the compositor offers no activation.
//
// GTK's own request for a missing token names the last input event our
// window had, however old, as the reason; wlroots compositors refuse it, so
// nothing at all happens there.
std::string attentionToken(GdkDisplay* display);

}  // namespace vm
