// The order in which a view's bridge calls run. Every call belongs to a lane
// (the commands that touch the same things: the mail lane, where a message
// waits for the one before it and the address book for both). A call runs
// once no earlier call of its lane waits to run or waits for its answer;
// calls of other lanes do not hold it. A page that replaced another still
// waits in a lane for the old page's answers (messages leave one at a time),
// but the old page's calls that never ran are the caller's to refuse.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vm {

class BridgeCallOrder {
 public:
  using Id = std::uint64_t;

  // A call of lane arrives from the page shown now; it waits for next().
  void arrive(Id id, const std::string& lane);
  // The first waiting call that may run now, in arrival order; none when
  // every waiting call is held by its lane.
  std::optional<Id> next() const;
  // The call runs now. answersLater: its answer comes after its handler
  // has returned; until answered(), its lane waits.
  void started(Id id, bool answersLater);
  void answered(Id id);
  // Another page is shown: the calls of earlier pages that never ran, for
  // the caller to refuse.
  std::vector<Id> pageReplaced();

  bool waiting() const { return !waiting_.empty(); }
  // Calls that wait to run or for their answers, of any page.
  bool busy() const { return !waiting_.empty() || !open_.empty(); }
  // Every call that still waits to run, in arrival order (at the end).
  std::vector<Id> takeWaiting();

 private:
  struct Entry {
    Id id;
    std::string lane;
  };
  bool laneHeld(const Entry& call, std::size_t position) const;

  std::deque<Entry> waiting_;
  std::vector<Entry> open_;
};

}  // namespace vm
