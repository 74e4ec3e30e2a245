// The toolkit window behind a TopWindow. Private to the platform layer: the
// web view puts itself into it; nothing above the platform sees GTK.
#pragma once

#include <gtk/gtk.h>

#include "platform/top_window.h"

namespace vm {

// Set on the toolkit window of every TopWindow (the main window): the
// dialogs pass its close request on once they are gone.
inline constexpr const char* kMainWindowKey = "velomark-main-window";

struct TopWindowNative {
  static GtkWidget* widget(const TopWindow& window);
};

}  // namespace vm
