/*
 * Checks, decodes, repairs and encodes UTF-8. wellFormedUtf8Length is the only check, and
 * decodeUtf8 and validUtf8 rely on it, so neither ever decodes or copies a malformed sequence.
 * appendUtf8 does the reverse and checks nothing about its input.
 */
#include "base/utf8.h"

namespace vm {

std::size_t wellFormedUtf8Length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // Only the second byte gets the narrower range. For example, E0 9F 80 would encode a value below
  // U+0800, so after E0 the second byte must be at least A0.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms. They, F5 to FF, and lone continuation
  // bytes all reach the final return 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of s counts as malformed, so nothing is read past the end.
  if (s.size() < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

Utf8Character decodeUtf8(std::string_view s) {
  const std::size_t length = wellFormedUtf8Length(s);
  // Empty or malformed input gives {0, 0}.
  if (length == 0) return {};
  const auto lead = static_cast<unsigned char>(s[0]);
  if (length == 1) return {lead, 1};
  // The lead byte keeps 7 - length bits of the value; each following byte six.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {cp, length};
}

std::string validUtf8(std::string_view bytes) {
  std::string out;
  // This is only a first guess: each bad byte grows to three bytes in the output.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t n = wellFormedUtf8Length(bytes);
    // Only one byte is skipped, so the next byte can still start a good sequence. E2 82 41 becomes
    // two U+FFFD followed by "A".
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

// The branch is chosen by size alone. The caller must pass a Unicode scalar value for the output
// to be well formed.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Reached for every value from 0x10000 up, which is written in four bytes.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vm
