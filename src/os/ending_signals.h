// SIGTERM, SIGINT and SIGHUP (a session's logout, Ctrl+C in the starting
// terminal, the terminal closing): the first one asks the run to end the way
// the window's close request does, so nothing is lost; a second one, or one
// that comes while nobody takes it, ends the process at once (exit code 0).
#pragma once

#include <functional>

namespace vm {

// From now on the signals reach request (on the main thread, from the GLib
// main context); an empty one, or any signal after the first, ends the
// process at once.
void takeEndingSignals(std::function<void()> request);

}  // namespace vm
