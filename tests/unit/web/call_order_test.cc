#include "web/call_order.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Runs every call that may run now, in order; answersLater names the calls
// whose answers come later (the messages on their way).
std::vector<CallOrder::Id> runWhatMay(CallOrder& order, const std::vector<CallOrder::Id>& answersLater) {
  std::vector<CallOrder::Id> ran;
  while (auto id = order.next()) {
    order.started(*id, std::find(answersLater.begin(), answersLater.end(), *id) != answersLater.end());
    ran.push_back(*id);
  }
  return ran;
}

TEST(CallOrder, AMessageOnItsWayHoldsOnlyItsOwnLane) {
  CallOrder order;
  order.arrive(1, "mail");      // sendMail, answered later
  order.arrive(2, "");          // getSetting
  order.arrive(3, "mail");      // a second sendMail waits for the first
  order.arrive(4, "");          // getHostInfo
  order.arrive(5, "mail");      // getAddresses waits for both
  EXPECT_EQ(runWhatMay(order, {1, 3}), (std::vector<CallOrder::Id>{1, 2, 4}));
  EXPECT_TRUE(order.busy());
  order.answered(1);
  EXPECT_EQ(runWhatMay(order, {1, 3}), (std::vector<CallOrder::Id>{3}));
  order.answered(3);
  EXPECT_EQ(runWhatMay(order, {1, 3}), (std::vector<CallOrder::Id>{5}));
  EXPECT_FALSE(order.busy());
}

TEST(CallOrder, CallsOfOneLaneKeepTheirArrivalOrder) {
  CallOrder order;
  order.arrive(1, "mail");
  EXPECT_EQ(runWhatMay(order, {1}), (std::vector<CallOrder::Id>{1}));
  order.arrive(2, "mail");
  order.arrive(3, "");
  order.arrive(4, "mail");
  EXPECT_EQ(order.next(), CallOrder::Id{3});
  order.started(3, false);
  EXPECT_EQ(order.next(), std::nullopt);
  order.answered(1);
  EXPECT_EQ(order.next(), CallOrder::Id{2});
}

TEST(CallOrder, ANewPageDropsTheOldPagesWaitingCallsAndWaitsOnlyInTheLaneOfItsAnswers) {
  CallOrder order;
  order.arrive(1, "mail");
  EXPECT_EQ(runWhatMay(order, {1}), (std::vector<CallOrder::Id>{1}));
  order.arrive(2, "mail");  // the old page's second message never started
  order.arrive(3, "");
  EXPECT_EQ(order.pageReplaced(), (std::vector<CallOrder::Id>{2, 3}));
  order.arrive(4, "");      // the new page's first call runs at once
  order.arrive(5, "mail");  // its message leaves after the old page's
  EXPECT_EQ(runWhatMay(order, {5}), (std::vector<CallOrder::Id>{4}));
  order.answered(1);
  EXPECT_EQ(runWhatMay(order, {5}), (std::vector<CallOrder::Id>{5}));
  EXPECT_TRUE(order.busy());
  order.answered(5);
  EXPECT_FALSE(order.busy());
}

TEST(CallOrder, TakingTheWaitingCallsLeavesTheOpenAnswers) {
  CallOrder order;
  order.arrive(1, "mail");
  order.started(1, true);
  order.arrive(2, "mail");
  order.arrive(3, "");
  EXPECT_EQ(order.takeWaiting(), (std::vector<CallOrder::Id>{2, 3}));
  EXPECT_FALSE(order.waiting());
  EXPECT_TRUE(order.busy());
}

}  // namespace
}  // namespace vm
