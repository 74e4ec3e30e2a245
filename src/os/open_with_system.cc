#include "os/open_with_system.h"

#include <glib.h>

#include "os/glib_ptr.h"

namespace vm {

void openWithSystem(const std::string& target) {
  if (target.empty()) return;
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice, so the opener is
  // re-parented and leaves no zombie behind in this long-running process.
  GErrorSlot error;
  g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                nullptr, nullptr, nullptr, error.out());
}

}  // namespace vm
