// Per-user folders and the host's name, the Linux way.
#pragma once

#include <string>

namespace vm {

// $XDG_CONFIG_HOME, else $HOME/.config; no trailing slash.
std::string configHome();
// $XDG_DATA_HOME, else $HOME/.local/share; no trailing slash.
std::string dataHome();
// The client's own folder below configHome(): ".../tessel/" with trailing slash.
std::string appDataFolder();
// $TMPDIR when set and non-empty, else "/tmp", always ending in "/".
std::string tempFolder();
// gethostname(), blanks at both ends removed; empty on failure.
std::string hostName();

}  // namespace vm
