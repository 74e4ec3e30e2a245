// The application page asked for while its server is still probed: the
// request and the server's answer travel beside the probe, and the engine
// waits with the page's response until the probe has answered. A probe that
// passes lets that response go on (the page shows as if asked for then); one
// that fails drops it before anything of the page has run or been kept.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

// The early load's steps, without the engine: what it is in, and what the
// view does at each event.
enum class EarlyLoad {
  None,       // no early load, or it is over
  Requested,  // asked for, no response yet
  Held,       // its response waits for the probe
  Passing,    // the probe passed before the response came: it goes on when it comes
  Failed,     // failed on its own (network, TLS, status, not a page)
};

enum class EarlyAction {
  Nothing,
  Hold,      // keep the response's decision for later
  PassOn,    // not the early load's concern: the view's other policies decide
  Use,       // the held response goes on
  Ignore,    // the held response is refused (the load ends)
  Stop,      // the load still on its way is stopped
  LoadAnew,  // the page is loaded as if no early load had been
  IgnoreAndLoadAnew,
};

struct EarlyStep {
  EarlyLoad next;
  EarlyAction action;
};

// A top-level response came; sameAddress: it answers the early request's
// own address (no redirect elsewhere), showable: a page the view shows
// (status 2xx with content, a type the engine shows).
EarlyStep earlyLoadResponse(EarlyLoad state, bool sameAddress, bool showable);
// The early load failed before its response.
EarlyStep earlyLoadFailed(EarlyLoad state);
// The probe passed and the page is wanted; sameAddress: it is the early
// request's address.
EarlyStep earlyLoadWanted(EarlyLoad state, bool sameAddress);
// The probe failed, or another page comes in the early load's place.
EarlyStep earlyLoadDropped(EarlyLoad state);

// One view's early load.
class EarlyPage {
 public:
  // Watches view's policy decisions before any other handler connected
  // after it.
  explicit EarlyPage(WebKitWebView* view);
  ~EarlyPage();  // a held response is refused
  EarlyPage(const EarlyPage&) = delete;
  EarlyPage& operator=(const EarlyPage&) = delete;

  // Starts loading url; its response waits for take() or drop().
  void request(const std::string& url);
  // url is the page to show: true when the early load becomes its load (the
  // held response goes on, or one still on its way will); false when there
  // is none for url (any other is dropped) and url is to be loaded anew.
  bool take(const std::string& url);
  // The early load is dropped: refused if held, stopped if on its way.
  void drop();
  // The address of an early load in progress (requested, held or passing);
  // empty when none.
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
