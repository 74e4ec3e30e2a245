/*
 * Feeds timestamps in seconds to one NotificationRate per case and compares each verdict from
 * take: show, drop and mention the flood, or drop quietly. The cases show five shown at once, then
 * one a second, with only the first drop of a flood marked kDropFirst until a quiet spell ends it.
 */
#include "desktop/notification_rate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using Verdict = NotificationRate::Verdict;
constexpr Verdict S = Verdict::kShow;
constexpr Verdict F = Verdict::kDropFirst;
constexpr Verdict D = Verdict::kDrop;

// In the standing and backward clock cases, time that does not move forward earns no new showings:
// after the burst of five, calls at the same or an earlier time stay dropped.
TEST(NotificationRate, AFewAtOnceThenOneASecondAndEachFloodMentionedOnce) {
  const struct {
    const char* what;
    std::vector<double> times;
    std::vector<Verdict> verdicts;
  } cases[] = {
      {"a burst of five shown", {0, 0, 0, 0, 0}, {S, S, S, S, S}},
      {"the sixth at once dropped and mentioned", {0, 0, 0, 0, 0, 0, 0}, {S, S, S, S, S, F, D}},
      {"one a second once the burst is spent",
       {0, 0, 0, 0, 0, 0.5, 1.0, 1.2, 2.0},
       {S, S, S, S, S, F, S, D, S}},
      {"one a second goes on for ever", {0, 1, 2, 3, 4, 5, 6, 7}, {S, S, S, S, S, S, S, S}},
      {"a flood still going is not mentioned again",
       {0, 0, 0, 0, 0, 0, 1, 1, 1.5, 2, 2.1},
       {S, S, S, S, S, F, S, D, D, S, D}},
      {"quiet long enough, a new flood is mentioned again",
       {0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 10},
       {S, S, S, S, S, F, S, S, S, S, S, F}},
      {"a clock that stands still gives nothing back", {5, 5, 5, 5, 5, 5, 5}, {S, S, S, S, S, F, D}},
      {"a clock that goes back gives nothing back", {9, 9, 9, 9, 9, 3, 3}, {S, S, S, S, S, F, D}},
  };
  // A fresh NotificationRate per case, so no allowance or flood carries over from the case before.
  for (const auto& c : cases) {
    NotificationRate rate;
    std::vector<Verdict> got;
    for (double t : c.times) got.push_back(rate.take(t));
    EXPECT_EQ(got, c.verdicts) << c.what;
  }
}

}  // namespace
}  // namespace vm
