#include "web/engine_session.h"

#include <webkit2/webkit2.h>

#include <utility>

#include "base/log.h"
#include "os/child_processes.h"
#include "web/downloads.h"
#include "web/spelling.h"

namespace vm {
namespace {

// How often the web process looks at its memory use; an idle window must not
// wake up for it more than now and then.
constexpr double kMemoryPollSeconds = 60;

WebKitWebsiteDataManager* newWebsiteDataManager(const std::string& cacheFolder,
                                                const std::string& dataFolder) {
  if (dataFolder.empty()) return webkit_website_data_manager_new_ephemeral();
  WebKitWebsiteDataManager* data =
      cacheFolder.empty()
          ? webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(), nullptr)
          : webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(),
                                            "base-cache-directory", cacheFolder.c_str(), nullptr);
  // The engine keeps cookies in memory unless told where to store them.
  const std::string cookies = dataFolder + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return data;
}

WebKitWebContext* newWebContext(const std::string& cacheFolder, const std::string& dataFolder,
                                std::shared_ptr<DesktopNotifier> notifier) {
  g_autoptr(WebKitWebsiteDataManager) data = newWebsiteDataManager(cacheFolder, dataFolder);
  // The web process looks at its own memory now and then and frees its
  // caches when it has grown past the thresholds of the engine's limit.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                 data, "memory-pressure-settings", pressure,
                                                 nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // One application in one window, not a browser: a small memory cache of
  // resources no page uses any more. The document viewer's model would drop
  // the disk cache too, and with it the application's scripts between runs.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  setEngineSessionProxy(context, {}, 0);
  attachDownloads(context, std::move(notifier));
  enableSpelling(context);
  return context;
}

struct EngineSession {
  WebKitWebContext* context = nullptr;
  std::string cacheFolder;
};
EngineSession engineSession;

}  // namespace

GObjectPtr<WebKitWebContext> engineSessionFor(const std::string& cacheFolder,
                                              const std::string& dataFolder,
                                              std::shared_ptr<DesktopNotifier> notifier) {
  EngineSession& session = engineSession;
  if (!session.context || session.cacheFolder != cacheFolder) {
    if (session.context) g_object_unref(session.context);  // its views keep it while they live
    session.context = newWebContext(cacheFolder, dataFolder, std::move(notifier));
    session.cacheFolder = cacheFolder;
  }
  return GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_ref(session.context)));
}

void setEngineSessionProxy(WebKitWebContext* context, const std::string& host, int port) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  if (host.empty() || port <= 0) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    return;
  }
  std::string uri = host;
  if (uri.find("://") == std::string::npos) uri = "http://" + uri;
  uri += ":" + std::to_string(port);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
}

bool endEngineSession(std::chrono::milliseconds limit) {
  // Its own processes only: a session of another program is none of its
  // business.
  const std::vector<pid_t> engine = childProcessesNamed("WebKit");
  if (engine.empty() && !engineSession.context) return true;
  ProcessWatch watch(engine);
  if (engineSession.context) g_object_unref(std::exchange(engineSession.context, nullptr));
  if (watch.waitForEnd(limit)) return true;
  writeLog("The web engine did not end in time");
  // A page still running a script (a pagehide handler that never returns)
  // keeps its web process busy for good: left alone, it would outlive the
  // run without a window and, seconds later, abort with an ERROR line of
  // its own on the client's standard error.
  constexpr std::chrono::seconds kGrace{1};
  for (pid_t pid : watch.end(kGrace))
    writeLog("Ended the web engine's process " + std::to_string(pid));
  return false;
}

}  // namespace vm
