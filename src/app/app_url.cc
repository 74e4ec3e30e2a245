#include "app/app_url.h"

#include <random>

#include "build_config.h"
#include "base/log.h"
#include "net/http_client.h"
#include "base/regex_match.h"
#include "desktop/dialogs.h"
#include "web/navigation_policy.h"
#include "os/worker.h"
#include "settings/preferences.h"

namespace vm {

namespace {

constexpr const char* kProbeFile = "check.html?t=";
constexpr const char* kAppPage = "velomark.html";

std::string drawProbeToken() {
  // The token only defeats caches between client and server; it is no secret.
  std::random_device rd;
  std::uniform_int_distribution<int> dist(100000, 999999);
  return std::to_string(dist(rd));
}

void applyProxy(AppUrlContext& ctx, const std::string& base) {
  if (ctx.applyProxySettings) ctx.applyProxySettings(base);
}

void tellFirstPageAhead(AppUrlContext& ctx, const std::string& base) {
  if (ctx.watch.firstPageAhead) ctx.watch.firstPageAhead(base + kAppPage);
}

void tellFirstServerFailed(AppUrlContext& ctx) {
  if (ctx.watch.firstServerFailed) ctx.watch.firstServerFailed();
}

// The developer server's base address for a valid setting "sub:port".
std::string developerBase(const AppServers& servers, const std::string& developer) {
  const auto colon = developer.find(':');
  return "https://" + developer.substr(0, colon) + "." + servers.domain + ":" +
         developer.substr(colon + 1) + "/";
}

// Developer server; empty when there is none, it is invalid or not reached
// (the user has been told). probed: whether it was probed.
std::string tryDeveloperServer(AppUrlContext& ctx, const std::string& token, bool& probed) {
  probed = false;
  const std::string developer = ctx.prefs.readSetting("developer", "", kWebAppGroup);
  if (developer.empty()) return {};
  if (!matchRegex(developer, kDeveloperSettingPattern)) {
    ctx.dialogs.showError("Developer setting is no valid subdomain to " + ctx.servers.domain +
                          "! (must be subdomain:port)");
    return {};
  }
  probed = true;
  const std::string base = developerBase(ctx.servers, developer);
  writeLog("Test Developer URL: [" + base + "]");
  applyProxy(ctx, base);
  tellFirstPageAhead(ctx, base);
  // Developer servers run with certificates of their own making.
  if (iCheckURLExists(ctx.http, base + kProbeFile + token, true)) {
    ctx.channel.channel = "(no channel in developer mode)";
    ctx.channel.mode = "developer";
    return base + kAppPage;
  }
  tellFirstServerFailed(ctx);
  ctx.dialogs.showError("Developer subdomain not reached!");
  return {};
}

}  // namespace

std::vector<std::string> applicationOrigins(const AppServers& servers,
                                            const std::string& developerSetting) {
  std::vector<std::string> origins;
  for (int n = 1; n <= 3; ++n)
    origins.push_back(originOf("https://" + withServerNumber(servers.hostTemplate, n) + "/"));
  if (!developerSetting.empty() && matchRegex(developerSetting, kDeveloperSettingPattern))
    origins.push_back(originOf(developerBase(servers, developerSetting)));
  return origins;
}

AppServers AppServers::fromBuildConfig() { return {config::kAppHostTemplate, config::kAppDomain}; }

std::string withServerNumber(const std::string& text, int n) {
  static const std::string placeholder = "%id%";
  const std::string number = std::to_string(n);
  std::string out;
  std::string::size_type start = 0;
  while (true) {
    auto at = text.find(placeholder, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += number;
    start = at + placeholder.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

bool iCheckURLExists(HttpClient& http, const std::string& url, bool skipCertificateChecks,
                     const ProbeTransfer& transfer) {
  http.setTimeouts(kReachabilityTimeouts);
  writeLog("iCheckURLExists: [" + url + "]");
  HttpRequest req;
  req.url = url;
  req.verifyCertificates = !skipCertificateChecks;
  // A probe may take 15 seconds; the window keeps answering meanwhile. The
  // worker uses a copy, so nothing of the client changes under it.
  HttpResult res;
  if (transfer) {
    res = transfer(http, req);
  } else {
    runOnWorkerAndWait([&res, &req, client = HttpClient(http)] { res = client.perform(req); });
  }
  if (res.curlCode == CURLE_FAILED_INIT && res.status == 0) {
    writeLog("ERROR: Request creation failed");
    return false;
  }
  if (res.ok && res.status == 200 && res.body == "OK") return true;
  writeLog("ERROR: " + res.error + " [" + std::to_string(res.status) + "]");
  return false;
}

std::string determineAppUrl(AppUrlContext& ctx) {
  const std::string token = drawProbeToken();

  bool developerProbed = false;
  std::string url = tryDeveloperServer(ctx, token, developerProbed);
  if (!url.empty()) return url;

  std::string baseTemplate = "https://" + ctx.servers.hostTemplate + "/pc/";
  ctx.channel = {"release", "release"};
  if (!ctx.prefs.readSetting("beta", "", kWebAppGroup).empty()) {
    writeLog("We're in Beta mode");
    baseTemplate = "https://" + ctx.servers.hostTemplate + "/pc-qa/";
    ctx.channel = {"pc-qa", "qa"};
  }

  applyProxy(ctx, withServerNumber(baseTemplate, 1));
  // Only the first server probed has its page asked for early.
  if (!developerProbed) tellFirstPageAhead(ctx, withServerNumber(baseTemplate, 1));

  for (int n = 1; n <= 3; ++n) {
    const std::string base = withServerNumber(baseTemplate, n);
    const std::string probe = base + kProbeFile + token;
    writeLog("Checking [" + probe + "]");
    if (ctx.watch.serverAhead) ctx.watch.serverAhead(base);
    if (iCheckURLExists(ctx.http, probe, false)) {
      writeLog("Use application URL: [" + base + kAppPage + "]");
      return base + kAppPage;
    }
    if (n == 1 && !developerProbed) tellFirstServerFailed(ctx);
  }
  return {};
}

}  // namespace vm
