#include "web/bridge_call_order.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Runs every call that may run now, in order; answersLater names the calls
// whose answers come later (the messages on their way).
std::vector<BridgeCallOrder::Id> runWhatMay(BridgeCallOrder& order, const std::vector<BridgeCallOrder::Id>& answersLater) {
  std::vector<BridgeCallOrder::Id> ran;
  while (auto id = order.next()) {
    order.started(*id, std::find(answersLater.begin(), answersLater.end(), *id) != answersLater.end());
    ran.push_back(*id);
  }
  return ran;
}

TEST(BridgeCallOrder, AMessageOnItsWayHoldsOnlyItsOwnLane) {
  BridgeCallOrder order;
  order.arrive(1, "mail");      // sendMail, answered later
  order.arrive(2, "");          // getSetting
  order.arrive(3, "mail");      // a second sendMail waits for the first
  order.arrive(4, "");          // getHostInfo
  order.arrive(5, "mail");      // getAddresses waits for both
  EXPECT_EQ(runWhatMay(order, {1, 3}), (std::vector<BridgeCallOrder::Id>{1, 2, 4}));
  EXPECT_TRUE(order.busy());
  order.answered(1);
  EXPECT_EQ(runWhatMay(order, {1, 3}), (std::vector<BridgeCallOrder::Id>{3}));
  order.answered(3);
  EXPECT_EQ(runWhatMay(order, {1, 3}), (std::vector<BridgeCallOrder::Id>{5}));
  EXPECT_FALSE(order.busy());
}

TEST(BridgeCallOrder, CallsOfOneLaneKeepTheirArrivalOrder) {
  BridgeCallOrder order;
  order.arrive(1, "mail");
  EXPECT_EQ(runWhatMay(order, {1}), (std::vector<BridgeCallOrder::Id>{1}));
  order.arrive(2, "mail");
  order.arrive(3, "");
  order.arrive(4, "mail");
  EXPECT_EQ(order.next(), BridgeCallOrder::Id{3});
  order.started(3, false);
  EXPECT_EQ(order.next(), std::nullopt);
  order.answered(1);
  EXPECT_EQ(order.next(), BridgeCallOrder::Id{2});
}

TEST(BridgeCallOrder, ANewPageDropsTheOldPagesWaitingCallsAndWaitsOnlyInTheLaneOfItsAnswers) {
  BridgeCallOrder order;
  order.arrive(1, "mail");
  EXPECT_EQ(runWhatMay(order, {1}), (std::vector<BridgeCallOrder::Id>{1}));
  order.arrive(2, "mail");  // the old page's second message never started
  order.arrive(3, "");
  EXPECT_EQ(order.pageReplaced(), (std::vector<BridgeCallOrder::Id>{2, 3}));
  order.arrive(4, "");      // the new page's first call runs at once
  order.arrive(5, "mail");  // its message leaves after the old page's
  EXPECT_EQ(runWhatMay(order, {5}), (std::vector<BridgeCallOrder::Id>{4}));
  order.answered(1);
  EXPECT_EQ(runWhatMay(order, {5}), (std::vector<BridgeCallOrder::Id>{5}));
  EXPECT_TRUE(order.busy());
  order.answered(5);
  EXPECT_FALSE(order.busy());
}

TEST(BridgeCallOrder, TakingTheWaitingCallsLeavesTheOpenAnswers) {
  BridgeCallOrder order;
  order.arrive(1, "mail");
  order.started(1, true);
  order.arrive(2, "mail");
  order.arrive(3, "");
  EXPECT_EQ(order.takeWaiting(), (std::vector<BridgeCallOrder::Id>{2, 3}));
  EXPECT_FALSE(order.waiting());
  EXPECT_TRUE(order.busy());
}

}  // namespace
}  // namespace vm
