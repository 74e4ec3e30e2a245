// GTK's start, for the whole program, and the client's dialogs on it.
#pragma once

#include <memory>
#include <string>

#include "desktop/dialogs.h"

namespace vm {

// Starts GTK with the program's arguments (GTK takes its own options out of
// them), or answers from the start made before: false when no display can be
// opened. Everything that needs GTK calls this first, so a window, a dialog
// or a hidden view works also where the program's start-up did not start it
// (test hosts and tools).
bool startToolkit(int* argc = nullptr, char*** argv = nullptr);
// The program's start of GTK: appId names the program to the desktop: the
// window class (X11) and application id (Wayland) that the desktop entry's
// StartupWMClass and file name match, and the theme icon of every window.
bool startToolkitAs(int* argc, char*** argv, const std::string& appId);
// The client's dialogs on the toolkit.
std::unique_ptr<Dialogs> makeDialogs();

}  // namespace vm
