#include "app/client_window_inputs.h"

#include "app/app_url.h"
#include "app/process_state.h"
#include "build_config.h"
#include "net/proxy.h"
#include "net/proxy_dialog.h"
#include "os/open_with_system.h"
#include "os/process_end.h"

namespace vm {

namespace {

void applyProxyFor(ProcessState& state, const std::string& appUrl) {
  PacContext pac = clientPacContext(state);
  ProxyContext proxy{state.prefs,
                     *state.dialogs,
                     state.http,
                     state.webViewProxy,
                     state.effectiveProxy,
                     state.rememberedProxy,
                     [&pac](const std::string& setting, const std::string& url) {
                       return resolvePacReference(pac, setting, url);
                     }};
  applyProxySettings(proxy, appUrl);
}

std::string decideAppUrl(ProcessState& state, const ProbeWatch& watch) {
  if (!state.dialogs) return {};
  AppUrlContext context{state.prefs, *state.dialogs, state.http, state.appChannel,
                        AppServers::fromBuildConfig(),
                        [&state](const std::string& base) { applyProxyFor(state, base); },
                        watch};
  return determineAppUrl(context);
}

}  // namespace

PacContext clientPacContext(ProcessState& state, HiddenViewMaker makeView) {
  return {*state.dialogs, state.http,
          [makeView = std::move(makeView)](const std::string& text, const std::string& url,
                                           const std::string& host) {
            return evaluatePac(text, url, host, pacPageFactsFor(host), makeView);
          },
          endProcessEarly};
}

MainWindowInputs clientMainWindowInputs(ProcessState& state) {
  MainWindowInputs inputs;
  inputs.opener = openWithSystem;
  inputs.extraCaFile = config::kExtraCaFile;
  // Read after the URL decision, which applies the proxy for the servers.
  inputs.webViewProxy = [&state] { return state.webViewProxy; };
  inputs.applicationUrl = [&state](const ProbeWatch& watch) { return decideAppUrl(state, watch); };
  inputs.applicationOrigins = [&state] {
    return applicationOrigins(AppServers::fromBuildConfig(),
                              state.prefs.readSetting("developer", "", kWebAppGroup));
  };
  inputs.editProxySetting = [&state] {
    if (!state.dialogs) return;
    ProxyDialogContext context{state.prefs, *state.dialogs, state.catalogue};
    editProxySetting(context);
  };
  return inputs;
}

}  // namespace vm
