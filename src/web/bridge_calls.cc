#include "web/bridge_calls.h"

#include <sys/random.h>

#include <algorithm>

#include "base/log.h"

namespace vm {
namespace {

constexpr const char* kRefused = "Bridge call refused";
// Why a call of the page is refused without having run.
constexpr const char* kClosing = "The application is closing";
constexpr const char* kPageReplaced = "The page was replaced";

std::string randomSecret() {
  unsigned char bytes[24];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return {};  // no secret: every call is refused
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// The room to reserve for a call's arguments whose first part names their
// length in UTF-16 units (the UTF-8 text is at least as long); bounded, as
// the page names it.
std::size_t reservationFor(std::optional<double> units) {
  constexpr double kMostReserved = 256.0 * 1024 * 1024;
  if (!units || !(*units > 0)) return 0;
  return static_cast<std::size_t>(std::min(*units, kMostReserved));
}

// What a page wrote, fit for one line of the log: no control characters,
// and not longer than any address or name the log needs.
std::string loggable(std::string text) {
  constexpr std::size_t kLongest = 2048;
  if (text.size() > kLongest) text.resize(kLongest);
  std::replace_if(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return text;
}

}  // namespace

// One call's reply, kept until its later answer is given.
struct BridgeCalls::LaterAnswer::Slot {
  BridgeCalls* calls;  // nullptr once the calls have ended
  BridgeCallOrder::Id id;
  std::unique_ptr<BridgeReply> reply;
  bool given = false;
};

BridgeCalls::BridgeCalls(Page page) : page_(std::move(page)) { live_.push_back(this); }

BridgeCalls::~BridgeCalls() {
  endAll();
  live_.erase(std::find(live_.begin(), live_.end(), this));
}

void BridgeCalls::endAll() {
  for (const auto& slot : std::exchange(openAnswers_, {})) {
    slot->reply->fail(kClosing);
    slot->given = true;
    slot->calls = nullptr;
  }
  for (BridgeCallOrder::Id id : order_.takeWaiting()) refuseHeld(id, kClosing);
}

BridgeCalls::Bindings::const_iterator BridgeCalls::findBinding(const std::string& name) const {
  return std::find_if(bindings_.begin(), bindings_.end(),
                      [&name](const auto& binding) { return binding.first == name; });
}

void BridgeCalls::bind(const std::string& name, Binding binding) {
  auto found = std::find_if(bindings_.begin(), bindings_.end(),
                            [&name](const auto& bound) { return bound.first == name; });
  if (found != bindings_.end())
    found->second = std::move(binding);
  else
    bindings_.emplace_back(name, std::move(binding));
}

bool BridgeCalls::unbind(const std::string& name) {
  auto found = findBinding(name);
  if (found == bindings_.end()) return false;
  bindings_.erase(found);
  return true;
}

std::vector<std::string> BridgeCalls::names() const {
  std::vector<std::string> names;
  for (const auto& [name, binding] : bindings_) names.push_back(name);
  return names;
}

void BridgeCalls::pageReplaced() {
  for (BridgeCallOrder::Id id : order_.pageReplaced()) refuseHeld(id, kPageReplaced);
  scheduleRun();
  secret_ = randomSecret();
  secretIssued_ = false;
  argumentParts_.clear();
}

bool BridgeCalls::pageMayCall(std::string_view secret) const {
  return !secret.empty() && secret == secret_ && page_.mayUseBridge();
}

void BridgeCalls::hello(std::unique_ptr<BridgeReply> reply) {
  if (!secretIssued_ && page_.mayUseBridge() && !secret_.empty()) {
    secretIssued_ = true;
    reply->answer(secret_);
  } else {
    reply->answer(std::nullopt);
  }
}

void BridgeCalls::part(const std::optional<std::string>& secret,
                       const std::function<std::optional<std::string>()>& text,
                       std::optional<double> totalUnits, std::unique_ptr<BridgeReply> reply) {
  std::optional<std::string> taken = secret && pageMayCall(*secret) ? text() : std::nullopt;
  if (!taken) {
    argumentParts_.clear();
    writeLog("ERROR: Refused bridge call part from [" + page_.address() + "]");
    reply->fail(kRefused);
    return;
  }
  // The first part names the length of the whole text, so that the buffer
  // grows once rather than copying itself at every doubling.
  if (argumentParts_.empty()) argumentParts_.reserve(reservationFor(totalUnits));
  argumentParts_ += *taken;
  reply->answer(std::nullopt);
}

void BridgeCalls::refuse(const std::optional<std::string>& name,
                         const std::optional<std::string>& address,
                         std::unique_ptr<BridgeReply> reply) {
  argumentParts_.clear();
  writeLog("ERROR: Refused bridge call [" + loggable(name.value_or("")) + "] from [" +
           loggable(address.value_or(page_.address())) + "]");
  reply->fail(kRefused);
}

void BridgeCalls::call(std::string_view message, std::unique_ptr<BridgeReply> reply) {
  std::string args = std::move(argumentParts_);
  argumentParts_.clear();
  const std::size_t nameAt = message.find(' ');
  const std::size_t argsAt = nameAt == message.npos ? message.npos : message.find(' ', nameAt + 1);
  const std::string name(argsAt == message.npos ? std::string_view()
                                                : message.substr(nameAt + 1, argsAt - nameAt - 1));
  const std::string_view secret =
      argsAt == message.npos ? std::string_view() : message.substr(0, nameAt);
  if (name.empty() || !pageMayCall(secret)) {
    writeLog("ERROR: Refused bridge call [" + loggable(name) + "] from [" + page_.address() + "]");
    reply->fail(kRefused);
    return;
  }
  args.append(message.substr(argsAt + 1));
  queue(name, std::move(args), std::move(reply));
}

bool BridgeCalls::callsHeld() const {
  return std::any_of(holders_.begin(), holders_.end(),
                     [this](const BridgeCalls* holder) { return holder != this; });
}

// Handlers run one at a time: not while another view holds the calls, and
// not while a handler runs (only runHeldCalls() runs them; one may run a
// nested main loop, in which further calls arrive: runHeldCalls() takes
// them once the handler has returned). Which call is next is the order's
// to say.
bool BridgeCalls::mayRunCalls() const { return !callsHeld() && !runningHeldCalls_; }

// Every call queues; one whose turn it is runs at once.
void BridgeCalls::queue(const std::string& name, std::string args,
                        std::unique_ptr<BridgeReply> reply) {
  if (ending_) {
    reply->fail(kClosing);
    return;
  }
  lastActivity_ = std::chrono::steady_clock::now();
  auto found = findBinding(name);
  const BridgeCallOrder::Id id = ++lastCallId_;
  held_.emplace(id, HeldCall{name, std::move(args), std::move(reply)});
  order_.arrive(id, found == bindings_.end() ? std::string() : found->second.lane);
  if (mayRunCalls()) runHeldCalls();
}

void BridgeCalls::refuseHeld(BridgeCallOrder::Id id, const char* why) {
  auto found = held_.find(id);
  if (found == held_.end()) return;
  found->second.reply->fail(why);
  held_.erase(found);
}

// The arguments are moved on to a later handler: they may be tens of
// megabytes, and a copy of fresh memory that size holds the loop.
void BridgeCalls::runHandler(BridgeCallOrder::Id id, HeldCall held) {
  auto found = findBinding(held.name);
  // A handler may bind or unbind names (or run a nested loop that does);
  // the copy keeps the running one alive.
  const Binding binding = found == bindings_.end() ? Binding{} : found->second;
  order_.started(id, static_cast<bool>(binding.later));
  if (binding.later) {
    auto slot = std::make_shared<LaterAnswer::Slot>(LaterAnswer::Slot{this, id, std::move(held.reply)});
    openAnswers_.push_back(slot);
    binding.later(std::move(held.args), LaterAnswer(slot));
  } else {
    const std::optional<std::string> answer = binding.now ? binding.now(held.args) : std::nullopt;
    page_.beforeAnswer();
    held.reply->answer(answer);
  }
}

void BridgeCalls::closeAnswer(const LaterAnswer::Slot* slot) {
  lastActivity_ = std::chrono::steady_clock::now();
  order_.answered(slot->id);
  std::erase_if(openAnswers_, [slot](const auto& open) { return open.get() == slot; });
  scheduleRun();
}

void BridgeCalls::scheduleRun() {
  if (!order_.next() || runScheduled_ || !mayRunCalls()) return;
  runScheduled_ = true;
  page_.scheduleRun();
}

// A run asked for before a handler started may come inside that handler's
// nested loop: the calls then wait for the loop of runHeldCalls().
void BridgeCalls::runWaiting() {
  runScheduled_ = false;
  if (mayRunCalls()) runHeldCalls();
}

void BridgeCalls::runHeldCalls() {
  runningHeldCalls_ = true;
  while (!callsHeld()) {
    const std::optional<BridgeCallOrder::Id> id = order_.next();
    if (!id) break;
    auto held = held_.extract(*id);
    runHandler(*id, std::move(held.mapped()));
  }
  runningHeldCalls_ = false;
  // A hold taken by one of the calls leaves the rest waiting for its end;
  // a call whose lane waits for an answer runs once it is given.
}

BridgeCalls::CallHold BridgeCalls::holdCallsOfOthers() {
  holders_.push_back(this);
  return CallHold(this);
}

BridgeCalls::CallHold::~CallHold() {
  if (holder_) releaseHold(holder_);
}

void BridgeCalls::releaseHold(const BridgeCalls* holder) {
  auto found = std::find(holders_.begin(), holders_.end(), holder);
  if (found != holders_.end()) holders_.erase(found);
  for (BridgeCalls* calls : live_) calls->scheduleRun();
}

std::chrono::milliseconds BridgeCalls::quietFor() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               lastActivity_);
}

void BridgeCalls::end(bool refuseWaiting) {
  ending_ = true;
  if (!refuseWaiting) return;
  for (BridgeCallOrder::Id id : order_.takeWaiting()) refuseHeld(id, kClosing);
}

BridgeCalls::LaterAnswer::~LaterAnswer() {
  if (slot_ && !slot_->given) give(std::nullopt);
}

void BridgeCalls::LaterAnswer::give(const std::optional<std::string>& answer) {
  if (!slot_ || slot_->given) return;
  slot_->given = true;
  slot_->calls->page_.beforeAnswer();
  slot_->reply->answer(answer);
  slot_->calls->closeAnswer(slot_.get());
}

void BridgeCalls::LaterAnswer::reject(const std::string& message) {
  if (!slot_ || slot_->given) return;
  slot_->given = true;
  slot_->reply->fail(message);
  slot_->calls->closeAnswer(slot_.get());
}

}  // namespace vm
