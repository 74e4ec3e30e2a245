// The GApplication behind a SingleInstance. Private to the desktop layer:
// desktop notifications go through it; nothing above the platform sees GIO.
#pragma once

#include <gio/gio.h>

#include "desktop/single_instance.h"

namespace vm {

struct SingleInstanceNative {
  // nullptr when the process has no application (an id the bus cannot carry,
  // or a registration the bus refused).
  static GApplication* application(const SingleInstance& instance);
};

}  // namespace vm
