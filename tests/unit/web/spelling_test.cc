/*
 * Tests how spelling languages are chosen. userLocales reads the locale environment variables
 * through a lookup callback. spellingLanguages maps those locales onto the names of installed
 * dictionaries. installedDictionaries reads the dictionaries present on the machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "web/spelling.h"

namespace vm {
namespace {

using Strings = std::vector<std::string>;

// A variable missing from the map is reported as unset (nullptr). The returned pointers point into
// the map, which lives until userLocales returns.
Strings localesOf(const std::map<std::string, std::string>& environment) {
  return userLocales([&environment](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
}

// The LANGUAGE entries, split on ":" with empty entries skipped, come first. Then comes the first
// non-empty of LC_ALL, LC_MESSAGES and LANG. An empty LANGUAGE adds nothing, and no variables give
// an empty list.
TEST(UserLocales, LanguageListThenTheFirstOfTheLocaleVariables) {
  EXPECT_EQ(localesOf({{"LANG", "de_DE.UTF-8"}}), Strings{"de_DE.UTF-8"});
  EXPECT_EQ(localesOf({{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}),
            Strings{"fr_FR.UTF-8"});
  EXPECT_EQ(localesOf({{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}),
            Strings{"en_GB.UTF-8"});
  EXPECT_EQ(localesOf({{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de_DE"}}), Strings{"de_DE"});
  EXPECT_EQ(localesOf({{"LANGUAGE", "fr_CH:de::en"}, {"LANG", "de_CH.UTF-8"}}),
            (Strings{"fr_CH", "de", "en", "de_CH.UTF-8"}));
  EXPECT_EQ(localesOf({{"LANGUAGE", ""}, {"LANG", "fr_FR"}}), Strings{"fr_FR"});
  EXPECT_EQ(localesOf({}), Strings{});
}

TEST(SpellingLanguages, TheUsersLanguagesThatHaveADictionary) {
  // The installed names are dictionary names without encoding, such as "de_DE" or "fr".
  const Strings debian = {"de_AT", "de_CH", "de_DE", "en_AU", "en_GB", "en_US", "fr", "fr_BE"};
  const struct {
    Strings locales;
    Strings installed;
    Strings chosen;
  } cases[] = {
      // The locale's own dictionary.
      {{"de_DE.UTF-8"}, debian, {"de_DE"}},
      {{"de_CH.UTF-8@euro"}, debian, {"de_CH"}},
      {{"en_GB.UTF-8"}, debian, {"en_GB"}},
      // Another country's: the language's home country first, else the
      // language alone, else any of the language.
      {{"de_LU.UTF-8"}, debian, {"de_DE"}},
      {{"de"}, debian, {"de_DE"}},
      {{"fr_CA.UTF-8"}, debian, {"fr"}},
      {{"en_IE"}, {"en_GB", "en_ZA"}, {"en_GB"}},
      {{"pt_BR"}, {"pt_PT"}, {"pt_PT"}},
      // Every language of the list that has one, in its order, once each.
      {{"fr_CH", "de", "en", "de_CH.UTF-8"}, debian, {"fr", "de_DE", "en_US", "de_CH"}},
      {{"de_DE", "de"}, debian, {"de_DE"}},
      // Written in other ways.
      {{"DE_de.utf8"}, debian, {"de_DE"}},
      {{"de-AT"}, debian, {"de_AT"}},
      // Nothing of the user's: English, American first.
      {{"C.UTF-8"}, debian, {"en_US"}},
      {{"POSIX"}, debian, {"en_US"}},
      {{"ja_JP.UTF-8"}, debian, {"en_US"}},
      {{}, debian, {"en_US"}},
      {{"ja_JP"}, {"de_DE", "en_GB"}, {"en_GB"}},
      // No dictionary that fits at all.
      {{"ja_JP"}, {"de_DE"}, {}},
      {{"de_DE"}, {}, {}},
  };
  // The locales are joined with spaces to name the failing row.
  for (const auto& [locales, installed, chosen] : cases) {
    std::string named;
    for (const std::string& locale : locales) named += locale + " ";
    EXPECT_EQ(spellingLanguages(locales, installed), chosen) << named;
  }
}

// This test reads the real machine, so it passes only where an en_US dictionary is installed.
TEST(InstalledDictionaries, FindsTheTestMachinesEnglishDictionary) {
  // scripts/install-deps.sh installs hunspell-en-us.
  const Strings installed = installedDictionaries();
  EXPECT_NE(std::find(installed.begin(), installed.end(), "en_US"), installed.end());
}

}  // namespace
}  // namespace vm
