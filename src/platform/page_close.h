// Closing the window the way a browser closes a page: the page's
// beforeunload handlers run first (the engine asks the user whether to leave
// when the page wants it), then the page is left for an empty one, so that
// its pagehide and unload handlers run and what they send (a beacon with a
// draft) leaves the engine before the run ends.
#pragma once

#include <functional>
#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

class PageClose {
 public:
  explicit PageClose(WebKitWebView* view);
  ~PageClose();
  PageClose(const PageClose&) = delete;
  PageClose& operator=(const PageClose&) = delete;

  // closed() runs once the page has been left and its handlers have run, or
  // at once when the view shows no page. Never when the user chose to stay:
  // a later request asks again. A page that does not answer at all (a web
  // process that hangs) is left after a few seconds all the same.
  void request(std::function<void()> closed);
  // A request is under way and nobody has been asked to stay: the page will
  // be gone in a moment.
  bool underWay() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm
