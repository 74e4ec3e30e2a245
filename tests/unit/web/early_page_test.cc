#include "web/early_page.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using L = EarlyLoad;
using A = EarlyAction;

const char* name(L state) {
  switch (state) {
    case L::None:
      return "None";
    case L::Requested:
      return "Requested";
    case L::Held:
      return "Held";
    case L::Passing:
      return "Passing";
    case L::Failed:
      return "Failed";
  }
  return "?";
}

void expectStep(EarlyStep got, L next, A action, const std::string& what) {
  EXPECT_EQ(got.next, next) << what;
  EXPECT_EQ(got.action, action) << what;
}

TEST(EarlyPage, ResponseIsHeldOnlyWhenItIsThePageAskedForAndShowable) {
  const struct {
    L state;
    bool sameAddress, showable;
    L next;
    A action;
  } cases[] = {
      {L::Requested, true, true, L::Held, A::Hold},
      // A redirect elsewhere, an error status or a download: the load after
      // the probe meets it as it always has.
      {L::Requested, false, true, L::Failed, A::Ignore},
      {L::Requested, true, false, L::Failed, A::Ignore},
      // The probe passed first: the response goes on to the other policies.
      {L::Passing, true, true, L::None, A::PassOn},
      {L::Passing, false, false, L::None, A::PassOn},
      // No early load: none of its concern.
      {L::None, true, true, L::None, A::PassOn},
      {L::Failed, true, true, L::Failed, A::PassOn},
      {L::Held, true, true, L::Held, A::PassOn},
  };
  for (const auto& c : cases)
    expectStep(earlyLoadResponse(c.state, c.sameAddress, c.showable), c.next, c.action,
               std::string(name(c.state)) + (c.sameAddress ? " same" : " other") +
                   (c.showable ? " showable" : " not showable"));
}

TEST(EarlyPage, ProbeOutcomeDecidesWhatBecomesOfTheLoad) {
  const struct {
    L state;
    bool passed, sameAddress;
    L next;
    A action;
  } cases[] = {
      // Passed: the held response goes on; one on its way goes on when it comes.
      {L::Held, true, true, L::None, A::Use},
      {L::Requested, true, true, L::Passing, A::Nothing},
      // Passed, but another page is wanted (a second server's, a marked one).
      {L::Held, true, false, L::None, A::IgnoreAndLoadAnew},
      {L::Requested, true, false, L::None, A::LoadAnew},
      // Failed on its own, or never asked for: loaded after the probe.
      {L::Failed, true, true, L::None, A::LoadAnew},
      {L::None, true, true, L::None, A::LoadAnew},
      {L::Passing, true, true, L::None, A::LoadAnew},
      // The probe failed: nothing of the page goes on.
      {L::Held, false, true, L::None, A::Ignore},
      {L::Requested, false, true, L::None, A::Stop},
      {L::Failed, false, true, L::None, A::Nothing},
      {L::None, false, true, L::None, A::Nothing},
      {L::Passing, false, true, L::None, A::Nothing},
  };
  for (const auto& c : cases) {
    const EarlyStep step =
        c.passed ? earlyLoadWanted(c.state, c.sameAddress) : earlyLoadDropped(c.state);
    expectStep(step, c.next, c.action,
               std::string(name(c.state)) + (c.passed ? " passed" : " failed") +
                   (c.sameAddress ? " same" : " other"));
  }
}

TEST(EarlyPage, FailureOfTheEarlyLoadIsItsOwnUntilThePageIsWanted) {
  const struct {
    L state;
    L next;
    A action;
  } cases[] = {
      {L::Requested, L::Failed, A::Nothing},  // no error page: the probe decides
      {L::Held, L::Failed, A::Ignore},
      {L::Passing, L::None, A::PassOn},  // the page's own failure, shown as ever
      {L::None, L::None, A::PassOn},
      {L::Failed, L::Failed, A::PassOn},
  };
  for (const auto& c : cases) expectStep(earlyLoadFailed(c.state), c.next, c.action, name(c.state));
}

}  // namespace
}  // namespace vm
