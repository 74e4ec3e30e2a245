// The GLib main context that drives the program: one pass, a wake-up, and a
// wait that keeps dispatching.
#pragma once

#include <functional>

namespace vm {

// Runs one pass of the GLib main context. With mayBlock it sleeps in the
// context's poll until something is due or wakeEventLoop() is called, so an
// idle window costs no CPU.
void runEventLoopPass(bool mayBlock);
// Makes a blocked runEventLoopPass() return.
void wakeEventLoop();
// The same, ms milliseconds from now.
void wakeEventLoopIn(int ms);
// Runs the GLib main context (waiting in its poll, never spinning) until
// done() answers true or timeoutMs milliseconds have passed. Everything due
// meanwhile is dispatched as usual: windows paint, a close request is seen.
// True when done() ended the wait.
bool runEventLoopUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace vm
