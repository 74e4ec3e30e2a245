/*
 * Keeps calls that wait to run, in arrival order, and calls that wait for a later answer. next()
 * picks the first waiting call whose lane no earlier waiting call or open call occupies. started()
 * takes a call out of waiting and into open_ only when its answer comes later; answered() then
 * frees its lane.
 */
#include "web/bridge_call_order.h"

#include <algorithm>

namespace vm {

void BridgeCallOrder::arrive(Id id, const std::string& lane) { waiting_.push_back({id, lane}); }

bool BridgeCallOrder::laneHeld(const Entry& call, std::size_t position) const {
  for (std::size_t i = 0; i < position; ++i)
    if (waiting_[i].lane == call.lane) return true;
  return std::any_of(open_.begin(), open_.end(),
                     [&call](const Entry& open) { return open.lane == call.lane; });
}

// Example: with 1 (mail) open and 2 (book) then 3 (mail) waiting, this gives 2, while 3 waits for
// 1.
std::optional<BridgeCallOrder::Id> BridgeCallOrder::next() const {
  for (std::size_t i = 0; i < waiting_.size(); ++i)
    if (!laneHeld(waiting_[i], i)) return waiting_[i].id;
  return std::nullopt;
}

void BridgeCallOrder::started(Id id, bool answersLater) {
  auto found = std::find_if(waiting_.begin(), waiting_.end(),
                            [id](const Entry& call) { return call.id == id; });
  // An id that was not waiting gets the empty lane, so while it is open it holds every waiting
  // call of that lane.
  Entry entry = found != waiting_.end() ? *found : Entry{id, {}};
  if (found != waiting_.end()) waiting_.erase(found);
  if (answersLater) open_.push_back(entry);
}

void BridgeCallOrder::answered(Id id) {
  std::erase_if(open_, [id](const Entry& open) { return open.id == id; });
}

std::vector<BridgeCallOrder::Id> BridgeCallOrder::pageReplaced() { return takeWaiting(); }

std::vector<BridgeCallOrder::Id> BridgeCallOrder::takeWaiting() {
  std::vector<Id> ids;
  for (const Entry& call : waiting_) ids.push_back(call.id);
  waiting_.clear();
  return ids;
}

}  // namespace vm
