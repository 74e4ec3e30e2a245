/*
 * Implements Regex by compiling the pattern once in UTF-8 mode, with CR, LF or CR LF as line
 * breaks, and keeping one match data block and one match context for every later find call. Any
 * failure in the constructor leaves code_ null, which valid() reports and find answers with Error.
 * When JIT compilation works, a JIT stack that can grow is attached to the context. Each find call
 * sets its match limit on that shared context and reads offsets from the shared match data, so
 * calls on one object write to the same members.
 */
#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>


namespace vm {

// The header states these values without including pcre2.h, so the build fails here if they ever
// differ from the library's.
static_assert(kRegexCaseless == PCRE2_CASELESS);
static_assert(kRegexDotAll == PCRE2_DOTALL);
static_assert(kRegexMultiLine == PCRE2_MULTILINE);

// Defined here because the header only forward-declares PCRE2's structs, and the free functions
// need pcre2.h.
void RegexCodeDeleter::operator()(pcre2_code* code) const { pcre2_code_free(code); }
void RegexMatchDataDeleter::operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
void RegexMatchContextDeleter::operator()(pcre2_match_context* context) const {
  pcre2_match_context_free(context);
}
void RegexJitStackDeleter::operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
void RegexCompileContextDeleter::operator()(pcre2_compile_context* context) const {
  pcre2_compile_context_free(context);
}

namespace {

// Lazy quantifiers over long lines need more than the 32 KiB machine stack
// the JIT uses by default; running out would end a match as "no match known".
constexpr std::size_t kJitStackStart = 32 * 1024;
// The JIT stack starts at kJitStackStart and may grow up to this size as a match needs it.
constexpr std::size_t kJitStackMax = 4 * 1024 * 1024;

}  // namespace

Regex::Regex(std::string_view pattern, std::uint32_t options) : pattern_(pattern) {
  RegexCompileContext compileContext(pcre2_compile_context_create(nullptr));
  // Returning leaves code_ null, so valid() is false and find reports Error.
  if (!compileContext) return;
  // The converted mail text uses CR LF; with the library's default (LF only)
  // a dot would swallow the CR.
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_ANYCRLF);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                            options | PCRE2_UTF, &errorCode, &errorOffset, compileContext.get()));
  // The error code and offset are not kept; a bad pattern only shows as valid() being false.
  if (!code_) return;
  // Sized from the pattern, so the offset vector has room for every capture group.
  matchData_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  context_.reset(pcre2_match_context_create(nullptr));
  // All or nothing: clearing code_ means find never runs with a null match data or context.
  if (!matchData_ || !context_) {
    code_.reset();
    return;
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  if (pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0) {
    jitStack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    // If the stack cannot be made, the context keeps the JIT's default stack.
    if (jitStack_) pcre2_jit_stack_assign(context_.get(), nullptr, jitStack_.get());
  }
}

Regex::~Regex() = default;

std::size_t Regex::groupCount() const {
  if (!code_) return 0;
  std::uint32_t count = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

RegexFind Regex::find(std::string_view subject, std::size_t offset, std::uint32_t matchLimit,
                      bool subjectIsValidUtf8) const {
  RegexFind result;
  if (!code_ || offset > subject.size()) {
    result.status = RegexStatus::Error;
    return result;
  }
  // Set on every call because the context is shared, so a limit from an earlier call would
  // otherwise stay; 0 becomes 10,000,000.
  pcre2_set_match_limit(context_.get(), matchLimit == 0 ? 10000000u : matchLimit);
  int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       offset, subjectIsValidUtf8 ? PCRE2_NO_UTF_CHECK : 0, matchData_.get(),
                       context_.get());
  if (rc == PCRE2_ERROR_NOMATCH) {
    result.status = RegexStatus::NoMatch;
    return result;
  }
  // Running out of work, stack or memory gives LimitHit rather than NoMatch, because the answer is
  // unknown.
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
      rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
      rc == PCRE2_ERROR_NOMEMORY) {
    result.status = RegexStatus::LimitHit;
    return result;
  }
  // Other failures, such as invalid UTF-8 when the check is on, become Error.
  if (rc < 0) {
    result.status = RegexStatus::Error;
    return result;
  }
  std::size_t pairs = groupCount() + 1;
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData_.get());
  result.status = RegexStatus::Match;
  result.starts.resize(pairs, std::string::npos);
  result.ends.resize(pairs, std::string::npos);
  // rc is one more than the highest group that was set, and later pairs keep npos. For example,
  // "(a)|(b)" on "a" gives pairs 3 and rc 2, so group 2 stays npos.
  for (std::size_t k = 0; k < pairs && k < static_cast<std::size_t>(rc); ++k) {
    if (ovector[2 * k] == PCRE2_UNSET) continue;
    result.starts[k] = ovector[2 * k];
    result.ends[k] = ovector[2 * k + 1];
  }
  return result;
}

}  // namespace vm
