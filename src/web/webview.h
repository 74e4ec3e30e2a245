// A thin web view over WebKitGTK with named script bindings: each bound name
// is a global function of the top-level page that returns a promise and is
// answered by a native handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/bridge_calls.h"
#include "web/navigation_policy.h"

namespace vm {

class DesktopNotifier;
class TopWindow;

// The proxy that the view sends all its traffic through; none when host is
// empty or port is 0, and then no proxy at all, whatever the environment or
// the desktop's settings name. host may carry a scheme ("socks5://h"); plain
// hosts are HTTP proxies.
struct WebViewProxy {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  bool operator==(const WebViewProxy&) const = default;
};

struct WebViewOptions {
  bool developerTools = false;
  // Empty: the engine's default. Views with the same folder share one
  // engine session (network process, cache, allowed certificates).
  std::string cacheFolder;
  WebViewProxy proxy;
  // PEM file of a certificate authority trusted besides the system store;
  // empty means none.
  std::string extraCaFile;
  // The folder of the engine's website data (cookies, local storage,
  // IndexedDB), kept across runs; empty: kept in memory for this run only.
  // Like the cache folder, it is fixed by the first view of a session.
  std::string dataFolder;
  // Tells the user of the session's downloads (web/downloads.h); none:
  // they are only logged. The session's first view decides.
  std::shared_ptr<DesktopNotifier> notifier;
  // The application's origins as far as known before the first page (see
  // setApplicationOrigins): the web process started at once takes their
  // notification grants, which it keeps.
  std::vector<std::string> applicationOrigins;
};

class WebView {
 public:
  // Receives the call's JSON argument array text; answers JSON text or nothing.
  using Handler = BridgeCalls::Handler;
  using UrlHandler = std::function<void(const std::string& url)>;
  // The answer to one call of the page, given after its handler has
  // returned (see BridgeCalls::LaterAnswer).
  using LaterAnswer = BridgeCalls::LaterAnswer;
  // Receives the call's JSON argument array text and its answer to give.
  using LaterHandler = BridgeCalls::LaterHandler;
  // While a hold lives, the bridge calls from the pages of every other view
  // wait; they run in arrival order once no hold is left.
  using CallHold = BridgeCalls::CallHold;

  // Creates the view as the only child of window (it fills the window) and
  // starts the engine's web process at once, on an empty page of a view of
  // its own that the view shares the process with, so that it is up by the
  // time the first real page is loaded (nothing goes to the network, and
  // the view's history begins with its first page). nullptr when the engine
  // cannot be set up.
  static std::unique_ptr<WebView> create(TopWindow& window, const WebViewOptions& options);
  // A view in a window of its own that is never shown (0 by 0 at 0, 0); its
  // pages load, run and call their bindings as in a shown view. Both go
  // when the view does, and with them the page's web process unless
  // finishPage() found it answering. Made while a view of the same session is on
  // its startEngine() page, it shares that view's web process. nullptr when
  // the window or the view cannot be made.
  static std::unique_ptr<WebView> createHidden(const WebViewOptions& options);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  [[nodiscard]] CallHold holdCallsOfOtherViews();
  // Before requests of the page's own script to url's host (navigate()
  // covers the page itself): allows that host's certificate when the extra
  // CA vouches for it.
  void trustHostOf(const std::string& url);
  // Starts that check for url's host and returns at once; a later load of
  // the host waits for it.
  void trustHostOfInBackground(const std::string& url);

  // For a hidden view whose page has done its job: waits up to waitMs for
  // the page's web process to answer. A shared process that answers goes
  // on serving its owner when the view goes; one that does not (a script
  // that never returns) is ended with the view.
  void finishPage(int waitMs);
  // The proxy of the view's engine session from now on (and its login). A
  // view made before its proxy was known gets it here, before it loads
  // anything from the network.
  void setProxy(const WebViewProxy& proxy);

  // Asks for url while its server is still probed: the engine keeps its
  // response until navigate(url) wants the page (which then shows as if
  // loaded then) or dropEarly() drops it (nothing of it shows, runs or is
  // kept). A request that fails on its own leaves navigate() to load the
  // page anew.
  void requestEarly(const std::string& url);
  void dropEarly();
  // Loads url, or takes the early request for it; its origin becomes the one
  // origin whose top-level pages get the bindings.
  void navigate(const std::string& url);
  // Shows html as the page (the offline page); that page gets the bindings.
  void setHtml(const std::string& html);
  // Binding a name again replaces its handler in its place. Bindings hold
  // for every later page of this view, whose functions are defined in the
  // order bound.
  //
  // Handlers run one at a time. A call runs once no earlier call of its
  // lane waits for its turn or for its later answer; calls of other lanes
  // do not hold it (a message on its way holds only the calls that touch
  // what it will write). A page that replaced another neither waits for the
  // old page's answers nor sees its calls run: the calls of the old page
  // that never ran are refused with "The page was replaced".
  void bind(const std::string& name, Handler handler, const std::string& lane = {});
  // As bind, for a handler that answers later.
  void bindLater(const std::string& name, LaterHandler handler, const std::string& lane = {});
  void unbind(const std::string& name);
  // True while a call of this view waits for its turn or its later answer
  // (of any page).
  bool callsPending() const;
  // How long ago the page last called or was answered, in milliseconds.
  int bridgeQuietMs() const;
  // The run ends: calls that arrive from now on are refused with "The
  // application is closing", and nothing new is loaded. Calls that wait for
  // their turn still run, unless refuseWaiting, which refuses them too.
  void endCalls(bool refuseWaiting);
  // Runs script in the current top-level page; nothing comes back.
  void eval(const std::string& script);
  // The view always fills its window; this only asks GTK to lay it out again.
  void resize(int width, int height);

  // The origins besides navigate()'s whose top-level pages load in the
  // view, and in windows the page opens (the application's servers).
  void setApplicationOrigins(std::vector<std::string> origins);
  // A top-level page anywhere else (a link, a form, a script, a dropped
  // file, a mail address) and a new window anywhere else go here instead of
  // loading; the page stays. Without a handler they are dropped.
  void setElsewhereHandler(UrlHandler handler);
  // The context menu's Reload, F5 and Ctrl+R.
  void setReloadHandler(std::function<void()> handler);
  // Ctrl+Q: the window's close request.
  void setCloseHandler(std::function<void()> handler);
  // The zoom of the view's pages in percent (50 to 300; kept across
  // pages); zoomed hears each change the user makes (keys, Ctrl+wheel).
  void setZoom(int percent, std::function<void(int percent)> zoomed);
  // The window's close request, first step: the page of each window the
  // page opened, then the view's own page, runs its beforeunload handlers
  // and may ask the user to stay (the engine's own question). agreed() runs
  // once all agreed (at once without a page); never when the user chose to
  // stay in one of them (nothing closes; a later request asks them all again).
  void askToClose(std::function<void()> agreed);
  // Second step: the page is left for an empty one, so that its pagehide
  // and unload handlers run; left() once they have run and what they sent
  // has had a moment to go out.
  void leavePage(std::function<void()> left);
  // The windows the page opened hide, their pages are left in the same way,
  // and they go; none opens any more. left() once all are gone.
  void leavePopups(std::function<void()> left);
  // A close request is under way and the user was not asked to stay.
  bool closing() const;

  // The address of the current top-level page (empty before the first load).
  std::string currentUri() const;

  // Once every view is gone: ends the engine's session, in which its network
  // process writes what it still holds (local storage, IndexedDB) and ends,
  // and waits for the engine's processes up to limit, so that a start right
  // after this one finds all of the page's data. Does nothing while a view
  // still lives. False when a process went on past limit: then that is
  // logged, and such processes (a page's script that never returns) are
  // ended and waited for.
  static bool endSessions(std::chrono::milliseconds limit);

 private:
  struct Impl;
  explicit WebView(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The client's engine cache: the temporary folder + "WebView2_Cache".
std::string webViewCacheFolder();

}  // namespace vm
