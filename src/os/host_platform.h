// Facts about the host: its system, build and network address.
#pragma once

#include <string>

namespace vm {

// "linux" (without package type) or "linux deb" / "linux rpm" (with it). The
// distribution is read once per process from /etc/os-release through cat.
std::string operatingSystem(bool withPackageType);

// "linux rpm" when the lower-cased os-release text names an rpm-based
// family anywhere, else "linux deb" (also for empty text).
std::string linuxPackageType(const std::string& lowerOsRelease);

// The build's word size: "64" on x86-64.
std::string buildBitness();
// The build's architecture as the window title names it: ".x64" on x86-64,
// ".arm64", ".x86", and ".other" for any other.
std::string architectureSuffix();

// The local IPv4 address the system would send from to host (a UDP socket
// connected toward it; no packet leaves), as dotted text; "127.0.0.1" when
// host does not resolve or no route leads there.
std::string localAddressToward(const std::string& host);

}  // namespace vm
