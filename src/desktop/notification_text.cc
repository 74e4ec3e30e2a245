#include "desktop/notification_text.h"

#include <glib.h>

#include "base/utf8.h"

namespace vm {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The byte length of the first count characters of valid UTF-8 text, or
// npos when it has no more than count.
std::size_t prefixLength(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++seen) {
    if (seen == count) return at;
    at += wellFormedUtf8Length(text.substr(at));
  }
  return std::string_view::npos;
}

}  // namespace

std::string notificationText(std::string_view text, std::size_t limit) {
  std::string valid;
  valid.reserve(text.size());
  for (char c : validUtf8(text)) {
    if (c == '\0')
      valid += kReplacement;
    else
      valid += c;
  }
  if (prefixLength(valid, limit) == std::string_view::npos) return valid;
  if (limit == 0) return {};
  valid.resize(prefixLength(valid, limit - 1));
  valid += kEllipsis;
  return valid;
}

std::string notificationTitle(std::string_view title) {
  return notificationText(title, kNotificationTitleLimit);
}

std::string notificationBody(std::string_view body, bool serviceRendersMarkup) {
  // Cut before escaping: an entity cut in half would be markup of its own.
  std::string text = notificationText(body, kNotificationBodyLimit);
  if (!serviceRendersMarkup) return text;
  g_autofree char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  return escaped;
}

}  // namespace vm
