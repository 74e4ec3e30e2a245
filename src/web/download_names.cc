#include "web/download_names.h"

#include "base/text.h"
#include "base/utf8.h"

namespace vm {
namespace {

// An extension longer than this is taken for part of the name when a name
// has to be shortened.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

// Control characters (C0, DEL, C1) and the marks that reorder how a name
// is shown: "invoice\u202Efdp.exe" would read as an "exe.pdf" file.
bool isDroppedCharacter(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string withoutDroppedCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Character c = decodeUtf8(text);  // the text is valid UTF-8
    if (!isDroppedCharacter(c.codePoint)) out.append(text.substr(0, c.length));
    text.remove_prefix(c.length);
  }
  return out;
}

std::string_view lastPathPart(std::string_view text) {
  const std::size_t separator = text.find_last_of("/\\");
  return separator == std::string_view::npos ? text : text.substr(separator + 1);
}

std::string_view withoutLeadingDotsAndBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(". ");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Where the extension starts ("report.pdf" at ".pdf", "a.tar.gz" at
// ".tar.gz"); the name's length when it has none.
std::size_t extensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
      name.find(' ', dot) != std::string_view::npos)
    return name.size();
  const std::string_view stem = name.substr(0, dot);
  if (stem.size() > 4 && equalsIgnoringAsciiCase(stem.substr(stem.size() - 4), ".tar"))
    return dot - 4;
  return dot;
}

// The longest start of text of at most size bytes that ends between two
// characters.
std::string_view utf8Prefix(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

std::string shortened(std::string_view name) {
  if (name.size() <= kMaxDownloadNameBytes) return std::string(name);
  std::string_view extension = name.substr(extensionStart(name));
  if (extension.size() > kMaxKeptExtensionBytes) extension = {};
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(
             withoutTrailingBlanks(utf8Prefix(stem, kMaxDownloadNameBytes - extension.size()))) +
         std::string(extension);
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  const std::string plain = withoutDroppedCharacters(validUtf8(suggested));
  const std::string name =
      shortened(withoutTrailingBlanks(withoutLeadingDotsAndBlanks(lastPathPart(plain))));
  return name.empty() ? "download" : name;
}

std::string numberedDownloadName(const std::string& name, int n) {
  if (n == 0) return name;
  const std::size_t at = extensionStart(name);
  return name.substr(0, at) + " (" + std::to_string(n) + ")" + name.substr(at);
}

std::string partialDownloadName(const std::string& name, std::string_view tag) {
  return name + "." + std::string(tag) + ".part";
}

std::optional<std::string> firstFreeDownloadName(
    const std::string& name, const std::function<bool(const std::string&)>& taken) {
  for (int n = 0; n <= kMaxDownloadNumber; ++n) {
    std::string candidate = numberedDownloadName(name, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vm
