/*
 * Answers questions about the host from three sources: compile-time macros for word size and
 * architecture, /etc/os-release read through runAndCapture for the package family, and a connected
 * UDP socket for the local address. Only operatingSystem keeps state, its cached lower-cased text.
 */
#include "os/host_platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "base/text.h"
#include "os/file.h"
#include "os/process_start.h"

namespace vm {

std::string linuxPackageType(const std::string& lowerOsRelease) {
  // The first family found anywhere in the text wins, so "fedora" in an ID_LIKE line counts like
  // one in ID.
  for (const char* family : {"suse", "redhat", "rhel", "fedora"}) {
    if (lowerOsRelease.find(family) != std::string::npos) return "linux rpm";
  }
  return "linux deb";
}

std::string localAddressToward(const std::string& host) {
  const std::string fallback = "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // The port only completes the address; connecting a UDP socket sends nothing.
  if (host.empty() || getaddrinfo(host.c_str(), "80", &hints, &found) != 0) return fallback;
  // Frees the resolved list on every return below; only its first entry is tried.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.isOpen() || ::connect(sock.get(), found->ai_addr, found->ai_addrlen) != 0)
    return fallback;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // The kernel chose a source address when the socket was connected; getsockname reads it back,
  // and any failure falls back to loopback.
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      !inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
    return fallback;
  return text;
}

std::string operatingSystem(bool withPackageType) {
  if (!withPackageType) return "linux";
  // Stays empty until a read brings text, so a failed read is tried again.
  static std::string osRelease;
  if (osRelease.empty())
    osRelease = lowerAscii(runAndCapture("cat", "/etc/os-release", "", "\n", false));
  return linuxPackageType(osRelease);
}

std::string buildBitness() { return std::to_string(sizeof(void*) * 8); }

std::string architectureSuffix() {
#if defined(__x86_64__)
  return ".x64";
#elif defined(__aarch64__)
  return ".arm64";
#elif defined(__i386__)
  return ".x86";
#else
  return ".other";
#endif
}

}  // namespace vm
