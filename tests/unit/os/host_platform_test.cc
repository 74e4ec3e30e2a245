/*
 * Tests the host description helpers: linuxPackageType maps os-release text to a package type, and
 * operatingSystem, buildBitness and architectureSuffix describe the machine running the test.
 */
#include "os/host_platform.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// Text naming no known family, here the empty string, falls back to "linux deb".
TEST(OperatingSystem, PackageTypeFromOsRelease) {
  const std::pair<const char*, const char*> cases[] = {
      {"id=\"opensuse-leap\"\nid_like=\"suse opensuse\"\n", "linux rpm"},
      {"id=fedora\n", "linux rpm"},
      {"id=\"rhel\"\n", "linux rpm"},
      {"id=centos\nid_like=\"redhat\"\n", "linux rpm"},
      {"id=debian\n", "linux deb"},
      {"id=ubuntu\nid_like=debian\n", "linux deb"},
      {"", "linux deb"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(linuxPackageType(text), expected) << text;
}

TEST(OperatingSystem, ThisHost) {
  EXPECT_EQ(operatingSystem(false), "linux");
  const std::string withType = operatingSystem(true);
  EXPECT_TRUE(withType == "linux deb" || withType == "linux rpm") << withType;
#if defined(__x86_64__)
  EXPECT_EQ(buildBitness(), "64");
  EXPECT_EQ(architectureSuffix(), ".x64");
#endif
}

}  // namespace
}  // namespace vm
