/*
 * Builds per-user folder paths from the environment, where an unset variable counts as empty, and
 * reads the host name.
 */
#include "os/paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/text.h"

namespace vm {

namespace {
std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string configHome() {
  std::string xdg = envOrEmpty("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  return envOrEmpty("HOME") + "/.config";
}

std::string dataHome() {
  std::string xdg = envOrEmpty("XDG_DATA_HOME");
  if (!xdg.empty()) return xdg;
  return envOrEmpty("HOME") + "/.local/share";
}

std::string appDataFolder() { return configHome() + "/tessel/"; }

std::string tempFolder() {
  std::string dir = envOrEmpty("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  // A TMPDIR of "/var/tmp" becomes "/var/tmp/"; dir cannot be empty at this point.
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps its last zero, so a truncated name still ends in a
  // terminator.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(trimSpaces(buf));
}

}  // namespace vm
