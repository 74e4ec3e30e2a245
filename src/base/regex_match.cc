/*
 * Runs one-off matches that compile the pattern on every call, with PCRE2's default newline, no
 * extra options and no match limit. A pattern that does not compile is logged and then treated as
 * no match.
 */
#include "base/regex_match.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/log.h"
#include "base/regex.h"
#include "base/text.h"

namespace vm {

namespace {

// Uses no compile context, so the line breaks are the library default, unlike Regex.
RegexCode compile(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  RegexCode code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               PCRE2_UTF, &error, &offset, nullptr));
  if (!code) writeLog("ERROR: Invalid RegEx " + pattern);
  return code;
}

}  // namespace

// Returns false for a bad pattern, for a failed match-data allocation, for no match and for any
// match error alike.
bool matchRegex(const std::string& text, const std::string& pattern) {
  RegexCode code = compile(pattern);
  if (!code) return false;
  RegexMatchData md(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!md) return false;
  // Invalid UTF-8 in text is a negative result like any other non-match.
  return pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                     md.get(), nullptr) >= 0;
}

// Returns the pattern's number of capture groups after a match, not how many groups took part, and
// returns 0 otherwise. groups[0] stays empty and a group that was not set stays empty. For
// example, "(\d+)-(\d+)" on "a 12-3" returns 2 with groups {"", "12", "3"}.
int regexGroups(const std::string& text, const std::string& pattern,
                std::vector<std::string>& groups) {
  groups.clear();
  RegexCode code = compile(pattern);
  if (!code) return 0;
  RegexMatchData md(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!md) return 0;
  if (pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                  md.get(), nullptr) < 0) {
    return 0;
  }
  uint32_t count = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  const uint32_t pairs = pcre2_get_ovector_count(md.get());
  groups.assign(count + 1, std::string());
  // The k < pairs test keeps reads inside the offset vector.
  for (uint32_t k = 1; k <= count && k < pairs; ++k) {
    if (ov[2 * k] == PCRE2_UNSET) continue;
    // Each captured piece is passed through trimSpaces before it is stored.
    groups[k] = trimSpaces(text.substr(ov[2 * k], ov[2 * k + 1] - ov[2 * k]));
  }
  return static_cast<int>(count);
}

}  // namespace vm
