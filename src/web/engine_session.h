// The engine session behind the views: one web context with its website
// data, disk cache, proxy and memory settings. The views of the program that
// share a cache folder share one session (network process, disk cache,
// allowed certificates): the hidden view of a PAC evaluation at start-up
// leaves the network process running for the main view, which starts that
// much sooner. It lives until endEngineSession(); a view with another cache
// folder starts a session of its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "os/glib_ptr.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vm {

class DesktopNotifier;

// The session for cacheFolder (empty: the engine's default), made with the
// first view that asks for it. Cookies, local storage, IndexedDB and the
// engine's other website data live in dataFolder when there is one, the disk
// cache in cacheFolder; without a data folder nothing is kept beyond the run.
// notifier tells the user of the session's downloads (none: only logged).
// A session's folders and notifier are those of the view that made it.
GObjectPtr<WebKitWebContext> engineSessionFor(const std::string& cacheFolder,
                                              const std::string& dataFolder,
                                              std::shared_ptr<DesktopNotifier> notifier);

// The proxy of every view of context: host (which may carry a scheme,
// "socks5://h"; plain hosts are HTTP proxies) and port. Not the engine's
// default when there is none (an empty host or port 0), which would follow
// the environment's and the desktop's proxy settings: no proxy means none.
void setEngineSessionProxy(WebKitWebContext* context, const std::string& host, int port);

// Ends the session, once no view uses it any more: its network process
// writes what it still holds (local storage, IndexedDB) and ends. Waits for
// the engine's processes up to limit; false when one went on past it, which
// is then logged, ended and waited for.
bool endEngineSession(std::chrono::milliseconds limit);

}  // namespace vm
