#include "os/process_end.h"

#include <unistd.h>

#include <cstdio>

namespace vm {

void endProcessEarly() {
  std::fflush(nullptr);
  // Not exit(): the engine's and GLib's threads are still running, and the
  // static destructors that exit() runs would pull their state away.
  ::_exit(0);
}

}  // namespace vm
