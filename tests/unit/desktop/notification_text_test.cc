/*
 * notificationText makes text valid UTF-8 and cuts it to a limit of characters, with an ellipsis
 * as the last allowed character; notificationTitle and notificationBody apply it with their own
 * limits, and the body escapes markup only when its flag says the service renders it.
 */
#include "desktop/notification_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kReplacement = "\xEF\xBF\xBD";

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A cut keeps limit minus one characters and adds the ellipsis, so "abcdef" at 5 gives "abcd" and
// an ellipsis; a NUL becomes a replacement character counted as one, and a limit of zero gives
// empty text.
TEST(NotificationText, MadeValidAndCutAtACharacterWithAnEllipsis) {
  const struct {
    const char* what;
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"short text as it is", "New mail", 10, "New mail"},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"one over the limit", "abcdef", 5, "abcd" + kEllipsis},
      {"characters, not bytes", repeated("\xC3\xBC", 5), 5, repeated("\xC3\xBC", 5)},
      {"never inside a character", repeated("\xF0\x9F\x93\xA7", 6), 5,
       repeated("\xF0\x9F\x93\xA7", 4) + kEllipsis},
      {"a NUL does not cut", std::string("from\0Anna", 9), 20, "from" + kReplacement + "Anna"},
      {"a NUL counts as one", std::string("ab\0cd", 5), 4, "ab" + kReplacement + kEllipsis},
      {"invalid bytes replaced", "a\xFFz", 10, "a" + kReplacement + "z"},
      {"a cut sequence at the end", "a\xE2\x82", 10, "a" + kReplacement + kReplacement},
      {"nothing allowed", "abc", 0, ""},
      {"empty", "", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notificationText(c.in, c.limit), c.out) << c.what;
}

TEST(NotificationText, TitleAndBodyHaveTheirLimits) {
  EXPECT_EQ(notificationTitle(repeated("t", 256)), repeated("t", 256));
  // The title limit is 256 characters: 256 are kept, anything longer gives 255 plus the ellipsis;
  // the body limit works the same at 4096.
  EXPECT_EQ(notificationTitle(repeated("t", 200000)), repeated("t", 255) + kEllipsis);
  EXPECT_EQ(notificationBody(repeated("b", 4096), false), repeated("b", 4096));
  EXPECT_EQ(notificationBody(repeated("b", 200000), false), repeated("b", 4095) + kEllipsis);
}

// Every markup character, both quote kinds included, becomes an entity, and an existing entity is
// escaped again rather than kept.
TEST(NotificationText, BodyMarkupEscapedOnlyWhereTheServiceRendersIt) {
  const struct {
    std::string in;
    std::string rendered;  // for a service that renders body markup
  } cases[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"<a href=\"https://x.example/\">pay</a>",
       "&lt;a href=&quot;https://x.example/&quot;&gt;pay&lt;/a&gt;"},
      {"<img src='file:///etc/passwd'>", "&lt;img src=&apos;file:///etc/passwd&apos;&gt;"},
      {"&amp;", "&amp;amp;"},
      {"plain words", "plain words"},
  };
  for (const auto& [in, rendered] : cases) {
    EXPECT_EQ(notificationBody(in, true), rendered) << in;
    EXPECT_EQ(notificationBody(in, false), in) << in;
  }
}

// 4094 letters and three ampersands make 4097 characters, cut to 4095 plus the ellipsis, so one
// ampersand remains and is escaped whole; escaping first would have cut inside an entity.
TEST(NotificationText, BodyCutBeforeEscapingSoNoEntityIsHalved) {
  const std::string body = repeated("b", 4094) + "&&&";
  EXPECT_EQ(notificationBody(body, true), repeated("b", 4094) + "&amp;" + kEllipsis);
}

}  // namespace
}  // namespace vm
