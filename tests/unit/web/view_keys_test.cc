/*
 * Checks the view key helpers against tables of cases. It covers which GDK key and modifier pairs
 * become a browser action and which stay with the page, and how a zoom level moves through fixed
 * steps between 50 and 300 percent. It also covers how stored zoom text is read back and how a
 * find match count is put into words. Each table test loops over its cases and streams the key
 * name and modifier mask on failure, so the broken row can be told apart.
 */
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "web/find_bar.h"
#include "web/view_keys.h"

namespace vm {
namespace {

// These are GDK's modifier bits, ORed together into the state mask the lookup receives.
constexpr unsigned kCtrl = GDK_CONTROL_MASK;
constexpr unsigned kShift = GDK_SHIFT_MASK;
constexpr unsigned kAlt = GDK_MOD1_MASK;
// Held lock keys and mouse buttons change nothing.
constexpr unsigned kNumLock = GDK_MOD2_MASK;
constexpr unsigned kCapsLock = GDK_LOCK_MASK;

// Upper-case keyvals appear with Shift or Caps Lock, so the lookup is expected to treat F like f
// and R like r.
TEST(ViewKeyAction, TheBrowserKeys) {
  const struct {
    unsigned keyval;
    unsigned modifiers;
    ViewKeyAction action;
  } cases[] = {
      {GDK_KEY_f, kCtrl, ViewKeyAction::Find},
      {GDK_KEY_F, kCtrl | kCapsLock, ViewKeyAction::Find},
      {GDK_KEY_plus, kCtrl | kShift, ViewKeyAction::ZoomIn},  // Shift gives "+" on many layouts
      {GDK_KEY_plus, kCtrl, ViewKeyAction::ZoomIn},           // and none on others
      {GDK_KEY_equal, kCtrl, ViewKeyAction::ZoomIn},
      {GDK_KEY_KP_Add, kCtrl | kNumLock, ViewKeyAction::ZoomIn},
      {GDK_KEY_minus, kCtrl, ViewKeyAction::ZoomOut},
      {GDK_KEY_KP_Subtract, kCtrl, ViewKeyAction::ZoomOut},
      {GDK_KEY_0, kCtrl, ViewKeyAction::ZoomReset},
      {GDK_KEY_KP_0, kCtrl | kNumLock, ViewKeyAction::ZoomReset},
      {GDK_KEY_KP_Insert, kCtrl, ViewKeyAction::ZoomReset},
      {GDK_KEY_F5, 0, ViewKeyAction::Reload},
      {GDK_KEY_F5, kNumLock, ViewKeyAction::Reload},
      {GDK_KEY_F5, kCtrl, ViewKeyAction::Reload},
      {GDK_KEY_r, kCtrl, ViewKeyAction::Reload},
      {GDK_KEY_R, kCtrl | kShift, ViewKeyAction::Reload},
      {GDK_KEY_p, kCtrl, ViewKeyAction::Print},
      {GDK_KEY_q, kCtrl, ViewKeyAction::Close},
  };
  // The structured binding unpacks each row; gdk_keyval_name turns the keyval into readable text
  // for the failure message.
  for (const auto& [keyval, modifiers, action] : cases)
    EXPECT_EQ(viewKeyAction(keyval, modifiers), action)
        << gdk_keyval_name(keyval) << " with " << modifiers;
}

// Adding Alt or Shift to a mapped key must give None, so the lookup compares the whole modifier
// set rather than testing for Control alone.
TEST(ViewKeyAction, OtherKeysAndOtherModifiersAreThePagesOnly) {
  const struct {
    unsigned keyval;
    unsigned modifiers;
  } cases[] = {
      {GDK_KEY_f, 0},            // typing
      {GDK_KEY_r, 0},
      {GDK_KEY_q, kShift},
      {GDK_KEY_0, 0},
      {GDK_KEY_F, kCtrl | kShift},  // another application's key
      {GDK_KEY_f, kCtrl | kAlt},
      {GDK_KEY_p, kCtrl | kShift},
      {GDK_KEY_q, kCtrl | kShift},
      {GDK_KEY_minus, kCtrl | kAlt},
      {GDK_KEY_F5, kAlt},
      {GDK_KEY_F5, kShift},
      {GDK_KEY_a, kCtrl},        // select all stays the page's
      {GDK_KEY_Return, kCtrl},
  };
  for (const auto& [keyval, modifiers] : cases)
    EXPECT_EQ(viewKeyAction(keyval, modifiers), ViewKeyAction::None)
        << gdk_keyval_name(keyval) << " with " << modifiers;
}

TEST(SteppedZoomPercent, GoesThroughTheStepsAndStopsAtTheEnds) {
  EXPECT_EQ(steppedZoomPercent(100, 1), 110);
  EXPECT_EQ(steppedZoomPercent(100, -1), 90);
  EXPECT_EQ(steppedZoomPercent(100, 3), 150);
  EXPECT_EQ(steppedZoomPercent(67, -1), 50);
  EXPECT_EQ(steppedZoomPercent(50, -1), 50);
  EXPECT_EQ(steppedZoomPercent(300, 1), 300);
  // Five steps up from 250 would pass 300, but the result stops at the top end.
  EXPECT_EQ(steppedZoomPercent(250, 5), 300);
  EXPECT_EQ(steppedZoomPercent(100, 0), 100);
  // A level between steps goes to the next one in the direction taken.
  EXPECT_EQ(steppedZoomPercent(105, 1), 110);
  // 105 lies between 100 and 110, so one step down lands on 100, not 90.
  EXPECT_EQ(steppedZoomPercent(105, -1), 100);
  EXPECT_EQ(steppedZoomPercent(105, 0), 105);
  // Out of range: held to the range first.
  EXPECT_EQ(steppedZoomPercent(10, 0), 50);
  // 1000 is first held to 300, and one step down then gives 250, the step just below the top.
  EXPECT_EQ(steppedZoomPercent(1000, -1), 250);
  // From 50 to 300 in twelve steps, and back.
  int level = 50;
  // Twelve single steps up from 50 reach 300 exactly, so the step table spans the range in
  // thirteen levels.
  for (int i = 0; i < 12; ++i) level = steppedZoomPercent(level, 1);
  EXPECT_EQ(level, 300);
  for (int i = 0; i < 12; ++i) level = steppedZoomPercent(level, -1);
  EXPECT_EQ(level, 50);
}

// Empty text, a sign, a fraction, a suffix, a value out of range or one that overflows an int all
// fall back to 100.
TEST(StoredZoomPercent, AWholeNumberInRangeElse100) {
  const struct {
    const char* text;
    int percent;
  } cases[] = {
      {"125", 125}, {"50", 50}, {"300", 300}, {"105", 105},
      {"", 100},    {"49", 100}, {"301", 100}, {"-125", 100},
      {"1.5", 100}, {"125%", 100}, {"abc", 100}, {"99999999999999999999", 100},
  };
  for (const auto& [text, percent] : cases) EXPECT_EQ(storedZoomPercent(text), percent) << text;
}

TEST(MatchCountText, CountsInWords) {
  EXPECT_EQ(matchCountText(0), "No matches");
  EXPECT_EQ(matchCountText(1), "1 match");
  EXPECT_EQ(matchCountText(7), "7 matches");
  EXPECT_EQ(matchCountText(999), "999 matches");
  EXPECT_EQ(matchCountText(1000), "More than 999 matches");
  // 4294967295 is the largest 32-bit unsigned value, so even the extreme count keeps the capped
  // wording.
  EXPECT_EQ(matchCountText(4294967295u), "More than 999 matches");
}

}  // namespace
}  // namespace vm
