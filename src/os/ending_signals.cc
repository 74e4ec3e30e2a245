/*
 * Routes SIGTERM, SIGINT and SIGHUP through GLib's main context to one stored request. The first
 * signal runs it; a repeat, or a signal with no request, flushes stdio and exits with 0.
 */
#include "os/ending_signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace vm {

namespace {

std::function<void()>& requestOfSignals() {
  static std::function<void()> request;
  return request;
}

gboolean onEndingSignal(gpointer) {
  static bool seen = false;
  std::function<void()>& request = requestOfSignals();
  if (seen || !request) {
    std::fflush(nullptr);
    _exit(0);
  }
  seen = true;
  request();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void takeEndingSignals(std::function<void()> request) {
  static bool installed = false;
  requestOfSignals() = std::move(request);
  // The request may be replaced on any call; the GLib sources are added only once.
  if (installed) return;
  installed = true;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, onEndingSignal, nullptr);
}

}  // namespace vm
