// Closing the window the way a browser closes a page, in two steps. First
// the page's beforeunload handlers run (the engine asks the user whether to
// leave when the page wants it). Once the page agreed and what the client
// still had to do is done, the page is left for an empty one, so that its
// pagehide and unload handlers run and what they send (a beacon with a
// draft) leaves the engine before the run ends.
#pragma once

#include <functional>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

class PageClose {
 public:
  // closedByPage, when given, runs when the page closes its window itself
  // (window.close()), outside a close request.
  explicit PageClose(WebKitWebView* view, std::function<void()> closedByPage = nullptr);
  ~PageClose();
  PageClose(const PageClose&) = delete;
  PageClose& operator=(const PageClose&) = delete;

  // agreed() runs once the page agreed to be closed, or at once when the
  // view shows no page. Never when the user chose to stay: a later request
  // asks again. A page that does not answer at all (a web process that
  // hangs) counts as agreeing after a few seconds. A page that agreed before
  // and was kept since (another page was asked to stay) is asked again.
  void ask(std::function<void()> agreed);
  // left() runs once the page has been left and its handlers have run, or
  // at once when the view shows no page; after a few seconds all the same.
  void leave(std::function<void()> left);
  // A close is under way and nobody has been asked to stay: the page will be
  // gone in a moment.
  bool underWay() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
