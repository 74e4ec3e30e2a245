// The toolkit window behind a TopWindow. Private to the desktop and web layers: the
// web view puts itself into it; nothing above the platform sees GTK.
#pragma once

#include <gtk/gtk.h>

#include "desktop/top_window.h"

namespace vm {

struct TopWindowNative {
  static GtkWidget* widget(const TopWindow& window);
};

}  // namespace vm
