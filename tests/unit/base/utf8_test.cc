/*
 * Checks the UTF-8 helpers: validUtf8 turns any byte string into valid UTF-8, decodeUtf8 reads one
 * character from the front of a string, and appendUtf8 writes a code point back as bytes. The
 * cases expect each byte of a rejected sequence to become its own replacement character, so a
 * four-byte sequence past the last code point yields four of them and the text after it is kept.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"\xF0\x9F\x93\xA7", "\xF0\x9F\x93\xA7"},            // U+1F4E7 kept
      {"a\xFFz", "a\xEF\xBF\xBDz"},                        // stray byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},     // truncated sequence
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // U+1F600 kept
      {"\xF4\x90\x80\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // text after it
      {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut sequence at the end
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(validUtf8(in), out);
}

// decodeUtf8 gives length zero and code point zero for empty text and for every rejected start,
// while a real NUL byte decodes with length one, so callers tell the two apart by the length
// alone.
TEST(Utf8, DecodesTheCharacterAtTheStart) {
  const struct {
    std::string text;
    char32_t codePoint;
    std::size_t length;
  } cases[] = {
      {"Az", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xE2\x80\xAE", U'\u202E', 3},
      {"\xF0\x9F\x93\xA7", U'\U0001F4E7', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {std::string(1, '\0'), 0, 1},
      {"", 0, 0},
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xE2\x82", 0, 0},          // cut
      {"\x80", 0, 0},              // continuation byte alone
  };
  for (const auto& [text, codePoint, length] : cases) {
    const Utf8Character c = decodeUtf8(text);
    EXPECT_EQ(c.length, length) << text;
    EXPECT_EQ(c.codePoint, codePoint) << text;
  }
}

// The four code points need one, two, three and four bytes, so one append of each covers every
// encoded length.
TEST(Utf8, AppendEncodesEveryLength) {
  std::string s;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F4E7'}) appendUtf8(s, cp);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA7");
}

}  // namespace
}  // namespace vm
