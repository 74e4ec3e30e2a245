// The bridge in the engine: the scripts that give the top-level page its
// channel and its functions, and the messages they post, handed to the
// protocol (BridgeCalls) with replies over the engine's.
//
// The bridge is two scripts, both run at document start in the top frame
// only, and only in a view of the client's own, never in a window a page
// opened. The engine builds a popup's page from its opener's: the popup runs
// the opener's user scripts and posts to the opener's message handlers,
// whatever content manager the popup view was given. What the engine does
// take from the popup view is its settings, and the scripts read them before
// any page script exists: a popup's settings lack a feature that does nothing
// but announce another one (document.fragmentDirective), and the bridge's
// scripts do nothing in a document without it. The channel to the native side
// lives in a script world of its own: no page script, of the top page or of
// any frame, can reach it. The script of that world asks for the page's
// secret before any page script exists and sends every call with it; the
// page's functions, in the page's world, hand calls and answers over to it
// as DOM events on the document, which frames from other origins cannot
// touch.
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vm {

class BridgeCalls;

class BridgeChannel {
 public:
  // The channel's script world, where no page script can change anything.
  static constexpr const char* kWorldName = "velomark";
  // The engine's feature behind document.fragmentDirective: the bridge's
  // scripts do nothing in a view whose settings lack it.
  static constexpr const char* kBridgeMark = "ScrollToTextFragmentFeatureDetection";

  // Gives content the scripts (the page script followed by pageExtra) and
  // hands its messages to calls. runInPage runs a script in the page shown.
  BridgeChannel(WebKitUserContentManager* content, BridgeCalls& calls, std::string pageExtra,
                std::function<void(const std::string&)> runInPage);
  ~BridgeChannel();
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

  // A name was bound or unbound: the page's function is defined or removed
  // (in the page shown and every later one) with the next applyChanges().
  void bound(const std::string& name);
  void unbound(const std::string& name);
  // Gives the engine the changes of the bindings so far. A program binds its
  // functions one after the other: the engine gets the new scripts, and the
  // page shown its new names, once for all of them when the main loop is
  // back, or before the next load or answer, whichever comes first.
  void applyChanges();

 private:
  void rebuildScripts();
  void changed(const std::string& pageStatement);

  WebKitUserContentManager* content_;
  BridgeCalls& calls_;
  std::string pageExtra_;
  std::function<void(const std::string&)> runInPage_;
  // The page's statements for changes not yet given to the engine, and the
  // GLib idle source that gives them, 0 when none.
  std::string statements_;
  unsigned source_ = 0;
  unsigned long messageHandler_ = 0;  // the content manager's signal handler
};

}  // namespace vm
