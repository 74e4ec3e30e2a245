// The names downloads are saved under: a page or a server suggests one, and
// the client makes it a plain file name of the download folder that never
// replaces a file already there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

// Long enough for any real name; short enough that " (9999)" and the
// temporary name's tag still fit the file system's 255 bytes.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The suggested name as a plain file name: its last part (after the last "/"
// or "\"), bytes that are not UTF-8 replaced by U+FFFD, control characters
// and the invisible marks that turn text around (U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) dropped, no dots or blanks at its start and
// no blanks at its end, at most kMaxDownloadNameBytes long (the part before
// the extension is shortened). "download" when nothing is left.
std::string safeDownloadName(std::string_view suggested);

// name with " (n)" before its extension: ("report.pdf", 1) gives
// "report (1).pdf", ("archive.tar.gz", 2) "archive (2).tar.gz", ("notes", 3)
// "notes (3)". n = 0 gives name itself. An extension holds no blank.
std::string numberedDownloadName(const std::string& name, int n);

// The name a download is written under until it is complete, beside the
// final one: "report.pdf" with tag "a1B2c3" gives "report.pdf.a1B2c3.part".
std::string partialDownloadName(const std::string& name, std::string_view tag);

// How many numbered names are tried before a download gives up.
inline constexpr int kMaxDownloadNumber = 9999;

// The first of name, name (1), name (2) ... up to kMaxDownloadNumber that
// taken() does not claim; none when all are.
std::optional<std::string> firstFreeDownloadName(
    const std::string& name, const std::function<bool(const std::string&)>& taken);

}  // namespace vm
