// What a desktop notification's texts may be when they reach the desktop's
// notification service. The texts come from pages and from file names:
// strangers write them, and the service shows them as the desktop's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vm {

// In characters (code points). A title is one line on every desktop; a body
// beyond a few screens' worth is no longer a notification, and a page could
// otherwise hand the service megabytes.
constexpr std::size_t kNotificationTitleLimit = 256;
constexpr std::size_t kNotificationBodyLimit = 4096;

// text as valid UTF-8 (what the bus requires), every NUL replaced by U+FFFD
// so that nothing after it is lost unseen, and at most limit characters: a
// longer text is cut at a character and ends with an ellipsis (U+2026),
// which counts towards limit.
std::string notificationText(std::string_view text, std::size_t limit);

std::string notificationTitle(std::string_view title);
// The body as the service reads it: where the service renders markup
// ("body-markup"), every '<', '>', '&' and quote is escaped, so that a link,
// an image or a style written by a stranger shows as the text it is.
std::string notificationBody(std::string_view body, bool serviceRendersMarkup);

}  // namespace vm
