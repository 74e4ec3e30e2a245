#include "app/main_window.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/command_line.h"
#include "app/process_state.h"
#include "app/window_commands.h"
#include "base/log.h"
#include "base/numbers.h"
#include "build_config.h"
#include "os/ending_signals.h"
#include "os/file.h"
#include "os/host_platform.h"
#include "os/loop_lateness.h"
#include "os/main_loop.h"
#include "os/open_with_system.h"
#include "os/paths.h"
#include "os/worker.h"
#include "web/view_keys.h"

namespace vm {
namespace {

constexpr int kMinWidth = 1025;  // not 1024: the web application's layout needs it
constexpr int kMinHeight = 480;
constexpr const char* kZoomKey = "zoom";  // percent
// Tells the page that it may ask for the file to open (requestData).
constexpr const char* kFileToOpenMark = "?o=1";

// A folder of the web view's, and the line to log about it (empty when
// there is nothing to say).
struct FolderChoice {
  std::string folder;
  std::string logLine;
};

// The web view's disk cache holds the application, its scripts and its HSTS
// list: in the shared temporary folder it must be a folder of the user's that
// nobody else can read. When the name is taken by anything else (a symbolic
// link, another user's folder, a file), a fresh private folder beside it is
// used; without one the engine's own cache folder below the user's home.
FolderChoice chooseCacheFolder() {
  const std::string wanted = webViewCacheFolder();
  const Status usable = makePrivateFolder(wanted);
  if (usable) return {wanted, {}};
  Result<std::string> fresh = makeUniquePrivateFolder(wanted + ".");
  if (!fresh) {
    return {{},
            "ERROR: No private web view cache folder [" + wanted + "] (" + usable.message() +
                "; " + fresh.message() + "); the engine's own cache folder is used"};
  }
  return {*fresh, "WARN: Web view cache folder [" + wanted + "] is not a private folder (" +
                      usable.message() + "); using [" + *fresh + "]"};
}

// The engine's website data (the sign-in's cookies, local storage,
// IndexedDB) is kept across runs in a folder of the user's that nobody else
// can read, never reached through a symbolic link. When it cannot be had,
// nothing is kept beyond the run rather than kept where others could read it.
FolderChoice chooseDataFolder() {
  const std::string wanted = dataHome() + "/" + config::kAppId;
  makeFolders(dataHome());
  const Status usable = makePrivateFolder(wanted);
  if (usable) return {wanted, {}};
  return {{},
          "ERROR: No private web data folder [" + wanted + "] (" + usable.message() +
              "); sign-ins and stored pages are kept for this run only"};
}

// The view's options without its proxy, which the URL decision applies.
WebViewOptions webViewOptions(ProcessState& state, const MainWindowInputs& inputs,
                              const std::string& cacheFolder, const std::string& dataFolder) {
  WebViewOptions options;
  options.developerTools = !state.prefs.readSetting("developer", "", kWebAppGroup).empty();
  options.cacheFolder = cacheFolder;
  options.dataFolder = dataFolder;
  options.extraCaFile = inputs.extraCaFile;
  options.notifier = inputs.notifier;
  if (inputs.applicationOrigins) options.applicationOrigins = inputs.applicationOrigins();
  return options;
}

// A file to open must be a non-empty regular file.
bool isFileToOpen(const std::string& path) { return isRegularFile(path) && fileSize(path) > 0; }

// isFileToOpen, or its line is logged and shown in the error box.
bool fileToOpenIsThere(ProcessState& state, const std::string& path) {
  if (isFileToOpen(path)) return true;
  std::string text = "File [" + path + "] not found!";
  writeLog(text);
  if (state.dialogs) state.dialogs->showError(text);
  return false;
}

// What the start adds to the application page's address when the command
// line names a file to open; nullopt when that file is not there, and the
// run ends before any page.
std::optional<std::string> startPageMark(const CommandLine& commandLine) {
  const std::string& file = commandLine.fileToOpen();
  if (file.empty()) return std::string();
  if (isFileToOpen(file)) return std::string(kFileToOpenMark);
  return std::nullopt;
}

// The application page, marked when the command line names a file to open,
// or the offline page when url is empty. False when that file is missing:
// the run ends after its box.
bool loadFirstPage(ProcessState& state, const CommandLine& commandLine, WebView& view,
                   std::string url) {
  if (url.empty()) {
    view.setHtml(state.offlinePage);
    return true;
  }
  if (!commandLine.fileToOpen().empty()) {
    url += kFileToOpenMark;
    state.fileToOpen = commandLine.fileToOpen();
    if (!fileToOpenIsThere(state, state.fileToOpen)) return false;
  }
  view.navigate(url);
  return true;
}

// What a later start of the client asked for: the window comes to the front
// and a file it names is handed over like one named at start-up, with the
// application URL in force (appUrl, empty on the offline page, where the file
// is ignored as at start-up). A missing file gets its box; this run goes on.
// One start at a time, in the order they came: a file waits until the page
// has taken the one before (requestData) and has no call waiting, and a
// moment after its last answer, so that no page is replaced while it waits
// for an answer or still acts on one (its report of a sent message).
constexpr int kPageSettlesMs = 500;

void takeLaterStart(ProcessState& state, TopWindow& window, WebView& view,
                    const std::string& appUrl) {
  const ForwardedStart& start = state.laterStarts.front();
  std::string file = laterStartFileToOpen(start.arguments, start.workingFolder);
  const bool handsOver = !file.empty() && !appUrl.empty();
  if (handsOver && (view.callsPending() || !state.fileToOpen.empty())) return;
  if (handsOver && view.bridgeQuietMs() < kPageSettlesMs) {
    wakeEventLoopIn(kPageSettlesMs - view.bridgeQuietMs());
    return;
  }
  window.present(start.activationToken);
  state.laterStarts.erase(state.laterStarts.begin());
  if (!handsOver || !fileToOpenIsThere(state, file)) return;
  state.fileToOpen = file;
  view.navigate(appUrl + kFileToOpenMark);
}

// How a run ends. The window goes at once, and the windows the page opened
// are left (their pagehide and unload handlers run) and go; the calls the
// page made before still run and a message on its way arrives (waits the
// user would sit out, a probe or a sign-in, give up); then, unless closeApp
// ended the run, the page is left too. Then the loop ends.
class RunEnding {
 public:
  enum class Stage { Running, Finishing, Leaving, Over };

  RunEnding(TopWindow& window, WebView*& view) : window_(window), view_(view) {}

  void begin(bool leavePage) {
    if (stage_ != Stage::Running) return;
    leavePage_ = leavePage;
    stage_ = Stage::Finishing;
    window_.hide();
    abandonWaiting();
    if (view_) {
      view_->endCalls(false);
      view_->leavePopups([this] {
        popupsLeft_ = true;
        wakeEventLoop();
      });
    } else {
      popupsLeft_ = true;
    }
    wakeEventLoop();
  }

  // The next step once the calls are done and the popups gone; on every
  // pass of the loop.
  void step() {
    if (stage_ != Stage::Finishing || !popupsLeft_ || (view_ && view_->callsPending())) return;
    if (!view_ || !leavePage_) {
      stage_ = Stage::Over;
      return;
    }
    stage_ = Stage::Leaving;
    view_->leavePage([this] {
      stage_ = Stage::Over;
      wakeEventLoop();
    });
  }

  bool running() const { return stage_ == Stage::Running; }
  bool over() const { return stage_ == Stage::Over; }

 private:
  TopWindow& window_;
  WebView*& view_;
  Stage stage_ = Stage::Running;
  bool leavePage_ = true;
  bool popupsLeft_ = false;
};

// What the page left to the engine (local storage, IndexedDB) is written
// before the run goes on or ends, and no process of the engine outlives
// the run: a start right after this one finds all of it.
struct WebEngineEnd {
  WebEngineEnd() = default;
  WebEngineEnd(const WebEngineEnd&) = delete;
  WebEngineEnd& operator=(const WebEngineEnd&) = delete;
  ~WebEngineEnd() {
    constexpr std::chrono::seconds kLimit{5};
    WebView::endSessions(kLimit);
  }
};

}  // namespace

void postProxyDialogRequest(ProcessState& state) {
  state.proxyDialogRequested = true;
  wakeEventLoop();
}

std::string mainWindowTitle(const ProcessState& state) {
  std::string version =
      state.titleVersion.empty() ? state.versionText + architectureSuffix() : state.titleVersion;
  return "velomark client " + version;
}

WindowGeometry readWindowGeometry(Preferences& prefs) {
  WindowGeometry g;
  g.left = leadingInt(prefs.readSetting("left", "100", kWindowGroup)).value_or(0);
  g.top = leadingInt(prefs.readSetting("top", "100", kWindowGroup)).value_or(0);
  g.width = leadingInt(prefs.readSetting("width", "1200", kWindowGroup)).value_or(0);
  g.height = leadingInt(prefs.readSetting("height", "800", kWindowGroup)).value_or(0);
  return g;
}

MainWindowEnd runMainWindow(ProcessState& state, const CommandLine& commandLine,
                            MainWindowInputs inputs) {
  const WebEngineEnd engineEnd;  // first made, so it runs after the window has gone
  // Each step that reads the preferences may find the file unusable; the run
  // then ends right after that step.
  WindowGeometry geometry = readWindowGeometry(state.prefs);
  if (state.earlyEndRequested) return MainWindowEnd::EarlyEnd;

  WebView* view = nullptr;
  std::unique_ptr<RunEnding> ending;
  TopWindow::Events events;
  events.size = [&](int width, int height) {
    if (view) view->resize(width, height);
  };
  events.keptSize = [&](int width, int height) {
    state.prefs.writeSetting("width", std::to_string(width), kWindowGroup);
    state.prefs.writeSetting("height", std::to_string(height), kWindowGroup);
  };
  events.move = [&](int left, int top) {
    state.prefs.writeSetting("left", std::to_string(left), kWindowGroup);
    state.prefs.writeSetting("top", std::to_string(top), kWindowGroup);
  };
  // The pages of the popups and then the page run their beforeunload
  // handlers first; any of them may keep the window.
  events.closeRequest = [&] {
    if (!view) {
      ending->begin(true);
      return;
    }
    view->askToClose([&ending] { ending->begin(true); });
  };
  auto window = TopWindow::create(mainWindowTitle(state), geometry, kMinWidth, kMinHeight, events);
  if (!window) {
    writeLog("ERROR: The main window cannot be created (no display)");
    return MainWindowEnd::EarlyEnd;
  }
  ending = std::make_unique<RunEnding>(*window, view);
  // A signal of the session (logout) or the terminal ends the run as the
  // close request does, without a question the user could not answer.
  takeEndingSignals([&] {
    if (state.dialogs) state.dialogs->cancelOpen();
    ending->begin(true);
  });

  // The application URL of the last decision, at opening and on each reload.
  std::string appUrl;
  // The view and the engine's processes start up while the servers are
  // probed, and the first server's page is asked for beside its probe; the
  // view shows a page only once the decision is made. Its lines go to the
  // log after the decision's.
  const FolderChoice cache = chooseCacheFolder();
  const FolderChoice data = chooseDataFolder();
  auto webView =
      WebView::create(*window, webViewOptions(state, inputs, cache.folder, data.folder));
  // The start's page carries the file-to-open mark, a reload's never does.
  std::optional<std::string> pageMark = startPageMark(commandLine);
  // The view's proxy is fixed by the start's decision; a later one waits for
  // the next run. The start's early page has it before its request.
  bool proxyFixed = false;
  std::optional<WebViewProxy> earlyProxy;
  ProbeWatch watch;
  // While a server is probed, the view checks its certificate for the load
  // that follows (only with an extra CA).
  watch.serverAhead = [ahead = webView.get()](const std::string& base) {
    if (ahead) ahead->trustHostOfInBackground(base);
  };
  watch.firstPageAhead = [&pageMark, &proxyFixed, &earlyProxy, &inputs,
                          ahead = webView.get()](const std::string& page) {
    if (!ahead || !pageMark) return;
    if (!proxyFixed && inputs.webViewProxy) {
      earlyProxy = inputs.webViewProxy();
      ahead->setProxy(*earlyProxy);
    }
    ahead->requestEarly(page + *pageMark);
  };
  watch.firstServerFailed = [ahead = webView.get()] {
    if (ahead) ahead->dropEarly();
  };
  std::function<std::string()> decideAppUrl = [&appUrl, &inputs, watch, ahead = webView.get()] {
    appUrl = inputs.applicationUrl ? inputs.applicationUrl(watch) : std::string();
    if (ahead && inputs.applicationOrigins) ahead->setApplicationOrigins(inputs.applicationOrigins());
    return appUrl;
  };

  const std::string url = decideAppUrl();
  pageMark = std::string();
  if (state.earlyEndRequested) return MainWindowEnd::EarlyEnd;
  writeLog("Final URL to load app from: [" + url + "]");
  // Closed while the servers were probed: nothing is loaded any more.
  if (!ending->running()) return MainWindowEnd::LoopEnded;

  if (!cache.logLine.empty()) writeLog(cache.logLine);
  if (!data.logLine.empty()) writeLog(data.logLine);
  if (!webView) {
    writeLog("ERROR: The web view cannot be created");
    return MainWindowEnd::EarlyEnd;
  }
  view = webView.get();
  // Given again only when it changed, so the early page's load goes on
  // undisturbed.
  if (inputs.webViewProxy && earlyProxy != inputs.webViewProxy())
    view->setProxy(inputs.webViewProxy());
  proxyFixed = true;

  auto opener = inputs.opener ? inputs.opener : std::function<void(const std::string&)>(openWithSystem);
  view->setElsewhereHandler(
      [opener](const std::string& url) { openAddressWithSystem(opener, url); });
  view->setReloadHandler([&state] {
    state.reloadRequested = true;
    wakeEventLoop();
  });
  view->setCloseHandler(events.closeRequest);
  // The zoom is the window's, like its size: not among the page's settings.
  view->setZoom(storedZoomPercent(state.prefs.readSetting(kZoomKey, "", kWindowGroup)),
                [&state](int percent) {
                  state.prefs.writeSetting(kZoomKey, std::to_string(percent), kWindowGroup);
                });
  bindBridge(*view, inputs.bridge, {state, view, decideAppUrl, opener});
  if (!loadFirstPage(state, commandLine, *view, url)) return MainWindowEnd::EarlyEnd;

  // Everything (page loading, bridge calls, window events) is dispatched from
  // this one wait; closeApp, the close request and the early-end request wake
  // it, so the flags are seen at once without polling. A command that
  // answers later (a mail on its way) is never cut off: the run ends once
  // its answer is given, with the window gone meanwhile.
  // Benchmarks measure the loop's stalls; never set in normal runs.
  std::optional<LoopLatenessRecorder> lateness;
  if (const char* path = std::getenv("VELOMARK_LOOP_LATENESS_FILE"); path && *path)
    lateness.emplace(path);
  while (!ending->over()) {
    runEventLoopPass(true);
    if (state.earlyEndRequested && ending->running()) view->endCalls(true);
    if (state.earlyEndRequested || state.quitRequested) ending->begin(false);
    ending->step();
    if (!ending->running()) continue;
    if (state.reloadRequested) {
      state.reloadRequested = false;
      reloadCommand(*view, decideAppUrl, state.offlinePage, "[]");
    }
    // No dialog for a window on its way out: it would hold the end until
    // answered.
    if (state.proxyDialogRequested && !view->closing()) {
      state.proxyDialogRequested = false;
      if (inputs.editProxySetting) inputs.editProxySetting();
    }
    if (!state.laterStarts.empty()) takeLaterStart(state, *window, *view, appUrl);
  }
  // The window goes away here rather than staying on screen unserviced: a
  // dialog of the shutdown runs a nested loop, and bridge calls dispatched
  // there would reach handlers whose state ends with this function.
  return state.earlyEndRequested ? MainWindowEnd::EarlyEnd : MainWindowEnd::LoopEnded;
}

}  // namespace vm
