// The bridge's protocol, apart from the engine that carries its messages.
// The channel script of a page asks once for the page's secret ("hello"),
// sends long arguments in parts, and every call as one text "<secret> <name>
// <arguments>". Calls that pass the checks queue and run one at a time in
// the order of their lanes (BridgeCallOrder); a handler answers at once or
// later; while another view holds the calls, they wait. The view hands each
// message over with a BridgeReply over the engine's reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/bridge_call_order.h"

namespace vm {

// The answer to one message of the page; the page's promise settles with
// the first of them.
struct BridgeReply {
  virtual ~BridgeReply() = default;
  // Resolves with answer (JSON text), or with undefined for none.
  virtual void answer(const std::optional<std::string>& answer) = 0;
  // Rejects with an Error of that message.
  virtual void fail(const std::string& message) = 0;
};

class BridgeCalls {
 public:
  // Receives the call's JSON argument array text; answers JSON text or nothing.
  using Handler = std::function<std::optional<std::string>(const std::string& argsJson)>;

  // The answer to one call of the page, given after its handler has
  // returned (the work behind it goes on off the main thread). Until it is
  // given, this view's later calls of its lane wait and then run in their
  // order. Give it on the main thread, once; an answer dropped ungiven
  // resolves the page's promise with undefined. Once the calls have ended
  // (the view is gone), giving does nothing.
  class LaterAnswer {
   public:
    struct Slot;
    explicit LaterAnswer(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    LaterAnswer(LaterAnswer&&) noexcept = default;
    LaterAnswer& operator=(LaterAnswer&&) = delete;
    LaterAnswer(const LaterAnswer&) = delete;
    ~LaterAnswer();

    // Resolves the promise with answer (JSON text), or undefined for none.
    void give(const std::optional<std::string>& answer);
    // Rejects the promise with an Error of that message.
    void reject(const std::string& message);

   private:
    std::shared_ptr<Slot> slot_;
  };
  // Receives the call's JSON argument array text and its answer to give.
  using LaterHandler = std::function<void(std::string argsJson, LaterAnswer answer)>;

  // A name's handler: one that answers at once, or one that answers later.
  struct Binding {
    Handler now;
    LaterHandler later;
    std::string lane;  // calls of one lane wait for each other
  };

  // While a hold lives, the calls of every other BridgeCalls wait; they run
  // in arrival order once no hold is left.
  class CallHold {
   public:
    CallHold(CallHold&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
    CallHold& operator=(CallHold&&) = delete;
    ~CallHold();

   private:
    friend class BridgeCalls;
    explicit CallHold(const BridgeCalls* holder) : holder_(holder) {}
    const BridgeCalls* holder_;
  };

  // What the protocol asks of the view that shows the page.
  struct Page {
    // The page shown now is one whose calls may run (the application's).
    std::function<bool()> mayUseBridge;
    // Its address, for the log.
    std::function<std::string()> address;
    // Runs before each answer: names a handler bound or unbound reach the
    // page before its answer, so that the page's next statement sees them.
    std::function<void()> beforeAnswer;
    // Asks for runWaiting() once the main loop is back (not from inside).
    std::function<void()> scheduleRun;
  };

  explicit BridgeCalls(Page page);
  // As endAll().
  ~BridgeCalls();
  BridgeCalls(const BridgeCalls&) = delete;
  BridgeCalls& operator=(const BridgeCalls&) = delete;

  // Binding a name again replaces its handler in its place.
  void bind(const std::string& name, Binding binding);
  // False when the name was not bound.
  bool unbind(const std::string& name);
  // The bound names, in the order bound.
  std::vector<std::string> names() const;

  // A top-level page was committed: the old page's calls that never ran are
  // refused with "The page was replaced", and the new page gets a fresh
  // secret, which it may ask for once.
  void pageReplaced();

  // The messages of the channel script. "hello": the secret, once per page,
  // and only to a page that may use the bridge; nothing for any other.
  void hello(std::unique_ptr<BridgeReply> reply);
  // A part of the next call's arguments. text is read only when the part
  // carries the page's secret; totalUnits, the whole arguments' length in
  // UTF-16 units, reserves room with the first part.
  void part(const std::optional<std::string>& secret,
            const std::function<std::optional<std::string>()>& text,
            std::optional<double> totalUnits, std::unique_ptr<BridgeReply> reply);
  // A call, "<secret> <name> <arguments>"; the parts sent before it are the
  // start of its arguments.
  void call(std::string_view message, std::unique_ptr<BridgeReply> reply);
  // Any other message: refused and logged with the call's name and the
  // address of the document that sent it (both as the page wrote them),
  // or the page's address when it named none.
  void refuse(const std::optional<std::string>& name, const std::optional<std::string>& address,
              std::unique_ptr<BridgeReply> reply);

  // Runs the calls whose turn it is (what scheduleRun asked for).
  void runWaiting();

  [[nodiscard]] CallHold holdCallsOfOthers();
  // True while a call waits for its turn or its later answer (of any page).
  bool pending() const { return order_.busy(); }
  // How long ago the page last called or was answered.
  std::chrono::milliseconds quietFor() const;
  // The run ends: calls that arrive from now on are refused with "The
  // application is closing". Calls that wait for their turn still run,
  // unless refuseWaiting, which refuses them too.
  void end(bool refuseWaiting);
  // Nothing still to come is taken as done: answers still open and calls
  // that never ran are refused with "The application is closing"; giving
  // an answer later does nothing.
  void endAll();

 private:
  struct HeldCall {
    std::string name;
    std::string args;
    std::unique_ptr<BridgeReply> reply;
  };
  using Bindings = std::vector<std::pair<std::string, Binding>>;

  Bindings::const_iterator findBinding(const std::string& name) const;
  bool pageMayCall(std::string_view secret) const;
  void queue(const std::string& name, std::string args, std::unique_ptr<BridgeReply> reply);
  bool callsHeld() const;
  bool mayRunCalls() const;
  void refuseHeld(BridgeCallOrder::Id id, const char* why);
  void runHeldCalls();
  void runHandler(BridgeCallOrder::Id id, HeldCall held);
  void closeAnswer(const LaterAnswer::Slot* slot);
  void scheduleRun();
  static void releaseHold(const BridgeCalls* holder);

  Page page_;
  // In the order bound: the page's functions are defined in this order.
  Bindings bindings_;
  std::string secret_;         // fresh for every committed top-level page
  bool secretIssued_ = false;
  std::string argumentParts_;  // the parts of the next call's arguments so far
  // The calls that wait for their turn, and the order they take it in.
  std::map<BridgeCallOrder::Id, HeldCall> held_;
  BridgeCallOrder order_;
  BridgeCallOrder::Id lastCallId_ = 0;
  bool runningHeldCalls_ = false;
  bool runScheduled_ = false;
  // Calls whose handlers have returned and whose answers are still to come.
  std::vector<std::shared_ptr<LaterAnswer::Slot>> openAnswers_;
  bool ending_ = false;
  std::chrono::steady_clock::time_point lastActivity_{};

  // Every live BridgeCalls, so that the end of a hold reaches the calls it
  // held; and those whose holds are in force (one never holds its own).
  static inline std::vector<BridgeCalls*> live_;
  static inline std::vector<const BridgeCalls*> holders_;
};

}  // namespace vm
