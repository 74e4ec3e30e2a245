#include "app/window_commands.h"

#include "app/process_state.h"
#include "base/log.h"
#include "base/text.h"
#include "os/main_loop.h"
#include "web/webview.h"
#include "oauth/percent_coding.h"

namespace vm {

namespace {
// A log line stays one line: control characters of a page's text are
// written as \xNN.
std::string printableForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equalsIgnoringAsciiCase(text.substr(0, start.size()), start);
}

// Mail programs take the files these fields name, local ones included, and
// attach them to the message they open (Thunderbird: "attachment", others:
// "attach"); a mail's link must never send the user's files on.
bool attachesFiles(std::string_view field) {
  const std::string name = percentDecode(field.substr(0, field.find('=')));
  const std::string_view bare = trimBlanks(name);
  return equalsIgnoringAsciiCase(bare, "attach") || equalsIgnoringAsciiCase(bare, "attachment");
}

std::string mailtoWithoutAttachments(std::string_view address) {
  const std::size_t query = address.find('?');
  if (query == std::string_view::npos) return std::string(address);
  std::string kept(address.substr(0, query));
  char separator = '?';
  std::string_view rest = address.substr(query + 1);
  for (;;) {
    const std::size_t end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    if (!field.empty() && !attachesFiles(field)) {
      kept += separator;
      kept += field;
      separator = '&';
    }
    if (end == std::string_view::npos) return kept;
    rest.remove_prefix(end + 1);
  }
}

// "https://bank.example@evil.example/" reads as the bank's page to the user;
// a browser ends the authority at a backslash too.
std::string webAddressWithoutCredentials(std::string_view address) {
  const std::size_t hostStart = address.find("://") + 3;
  const std::size_t hostEnd = address.find_first_of("/?#\\", hostStart);
  const std::string_view authority = address.substr(
      hostStart, hostEnd == std::string_view::npos ? std::string_view::npos : hostEnd - hostStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, hostStart)) + std::string(address.substr(hostStart + at + 1));
}

}  // namespace

BridgeAnswer closeAppCommand(ProcessState& state, const std::string&) {
  state.quitRequested = true;
  // The loop may be asleep in the main-context wait; it must see the flag now.
  wakeEventLoop();
  return std::nullopt;
}

BridgeAnswer reloadCommand(WebView& view, const std::function<std::string()>& applicationUrl,
                           const std::string& offlinePage, const std::string&) {
  std::string url = applicationUrl ? applicationUrl() : std::string();
  if (!url.empty())
    view.navigate(url);
  else
    view.setHtml(offlinePage);
  return std::nullopt;
}

bool isOpenableAddress(std::string_view address) {
  for (char c : address) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (startsWithIgnoringCase(address, scheme)) return true;
  }
  return false;
}

std::string addressForSystem(std::string_view address) {
  if (startsWithIgnoringCase(address, "mailto:")) return mailtoWithoutAttachments(address);
  if (startsWithIgnoringCase(address, "http://") || startsWithIgnoringCase(address, "https://"))
    return webAddressWithoutCredentials(address);
  return std::string(address);
}

BridgeAnswer openURLCommand(const std::function<void(const std::string&)>& opener,
                            const std::string& argsJson) {
  auto args = bridgeArgsExactly(argsJson, 1, "ERROR: openURL had wrong parameter count!");
  if (!args) return std::nullopt;
  std::string target = jsonStringOrEmpty((*args)[0]);
  args.reset();
  openAddressWithSystem(opener, target);
  return std::nullopt;
}

void openAddressWithSystem(const std::function<void(const std::string&)>& opener,
                           const std::string& target) {
  // The page's text would otherwise reach xdg-open as it is: a local file
  // ("file:///etc/shadow", "/usr/bin/id") or an option ("--help").
  if (!isOpenableAddress(target)) {
    writeLog("ERROR: Refused to open [" + printableForLog(target) + "]");
    return;
  }
  if (opener) opener(addressForSystem(target));
}

}  // namespace vm
