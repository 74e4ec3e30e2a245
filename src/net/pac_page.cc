#include "net/pac_page.h"

#include "base/bridge_json.h"
#include "net/pac_library_script.h"

namespace vm {
namespace {

constexpr const char* kGlue = R"JS(

// ----------- glue: the answer goes to the native side ------------
function runPAC(url, host) {
  var result = FindProxyForURL(url, host);
  pacCallback(result);
}
document.addEventListener('DOMContentLoaded', function () { pacTrigger(); });
)JS";

}  // namespace

// The library (pac_library.js) holds the names PAC files call. DNS look-ups
// go to a DNS-over-HTTPS resolver with a JSON interface by synchronous
// requests, because PAC functions answer synchronously.
std::string pacLibrary(const PacPageFacts& facts) {
  return "var pacDohHost = " + scriptStringLiteral(facts.dohHost) + ";\nvar pacLocalAddress = " +
         scriptStringLiteral(facts.localAddress) + ";\n" + scripts::kPacLibrary;
}

std::string pacPage(const std::string& pacText, const PacPageFacts& facts) {
  return "<!DOCTYPE html>\n<html><body><script>\n" + pacLibrary(facts) +
         "\n\n// ----------- user PAC function ------------\n" + pacText + kGlue +
         "</script></body></html>";
}

std::string pacTriggerScript(const std::string& url, const std::string& host) {
  return "runPAC(" + scriptStringLiteral(url) + ", " + scriptStringLiteral(host) + ");";
}

}  // namespace vm
