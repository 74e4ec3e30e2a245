/*
 * Chooses the spell-checking dictionaries for a web context from the user's locale variables and
 * the dictionaries enchant finds installed. userLocales reads the environment in order of
 * preference, and spellingLanguages maps each locale through parseLocale and dictionaryFor to one
 * installed tag. enableSpelling joins both with installedDictionaries and hands the tags to the
 * engine; the helpers only slice strings and fold ASCII case.
 */
#include "web/spelling.h"

#include <enchant.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace vm {
namespace {

// "de_AT.UTF-8@euro" as language "de" and region "AT".
struct LocaleName {
  std::string language;
  std::string region;
};

std::string upperText(std::string text) {
  for (char& c : text) c = upperAscii(c);
  return text;
}

// Drops the codeset and modifier, then splits at the first '_' or '-': "pt-br.UTF-8" gives "pt"
// and "BR", and "C" gives language "c" with no region.
LocaleName parseLocale(const std::string& locale) {
  const std::string name = locale.substr(0, locale.find_first_of(".@"));
  const auto separator = name.find_first_of("_-");
  LocaleName parsed{lowerAscii(name.substr(0, separator)), {}};
  if (separator != std::string::npos) parsed.region = upperText(name.substr(separator + 1));
  return parsed;
}

std::string languageOfTag(const std::string& tag) {
  return lowerAscii(tag.substr(0, tag.find_first_of("_-")));
}

// The dictionary of a language's home country: "de_DE", "fr_FR"; English
// is American, as the engine's own default.
std::string homeDictionary(const std::string& language) {
  // Example: "pt" gives "pt_PT". A guessed tag that is not installed is simply not found, and the
  // later searches in dictionaryFor take over.
  return language + "_" + (language == "en" ? std::string("US") : upperText(language));
}

// The installed dictionary for locale, or empty.
std::string dictionaryFor(const LocaleName& locale, const std::vector<std::string>& installed) {
  if (locale.language.empty() || locale.language == "c" || locale.language == "posix") return {};
  const std::string preferred[] = {
      locale.region.empty() ? std::string() : locale.language + "_" + locale.region,
      homeDictionary(locale.language),
      locale.language,
  };
  // Tries the region first, then the home country, then the bare language; an empty region leaves
  // an empty entry that is skipped. With "de" and "de_DE" installed, "de_AT" gives "de_DE".
  for (const std::string& tag : preferred)
    if (!tag.empty() && std::find(installed.begin(), installed.end(), tag) != installed.end())
      return tag;
  // Otherwise the first installed tag of that language. From the sorted list of
  // installedDictionaries, "de_LU" with "de_AT" and "de_CH" installed gets "de_AT".
  for (const std::string& tag : installed)
    if (languageOfTag(tag) == locale.language) return tag;
  return {};
}

}  // namespace

std::vector<std::string> userLocales(const std::function<const char*(const char*)>& variable) {
  std::vector<std::string> locales;
  if (const char* list = variable("LANGUAGE"); list && *list) {
    const std::string entries = list;
    std::string::size_type start = 0;
    while (start <= entries.size()) {
      // The last piece has no ':', so find gives npos; min turns that into the size, start passes
      // the size and the loop ends. Empty pieces from "::" are skipped.
      const auto end = std::min(entries.find(':', start), entries.size());
      if (end > start) locales.push_back(entries.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = variable(name);
    if (value && *value) {
      locales.emplace_back(value);
      break;
    }
  }
  return locales;
}

std::vector<std::string> spellingLanguages(const std::vector<std::string>& locales,
                                           const std::vector<std::string>& installed) {
  std::vector<std::string> chosen;
  for (const std::string& locale : locales) {
    const std::string tag = dictionaryFor(parseLocale(locale), installed);
    // "de_AT" and "de_LU" can both give "de_DE", which is kept once, at its first place.
    if (!tag.empty() && std::find(chosen.begin(), chosen.end(), tag) == chosen.end())
      chosen.push_back(tag);
  }
  if (chosen.empty()) {
    const std::string english = dictionaryFor({"en", "US"}, installed);
    if (!english.empty()) chosen.push_back(english);
  }
  return chosen;
}

std::vector<std::string> installedDictionaries() {
  std::vector<std::string> tags;
  EnchantBroker* broker = enchant_broker_init();
  if (!broker) return tags;
  // Enchant may report a tag once per provider; the callback keeps each tag once.
  enchant_broker_list_dicts(
      broker,
      [](const char* tag, const char*, const char*, const char*, void* found) {
        auto* list = static_cast<std::vector<std::string>*>(found);
        if (tag && std::find(list->begin(), list->end(), tag) == list->end())
          list->emplace_back(tag);
      },
      &tags);
  enchant_broker_free(broker);
  // Sorted so that dictionaryFor's fallback picks the same tag on every run.
  std::sort(tags.begin(), tags.end());
  return tags;
}

void enableSpelling(WebKitWebContext* context) {
  const std::vector<std::string> languages =
      spellingLanguages(userLocales([](const char* name) { return std::getenv(name); }),
                        installedDictionaries());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  // Without a dictionary the engine keeps its own choice (which finds none).
  if (languages.empty()) return;
  // A null-terminated array of pointers into languages, which outlives the call.
  std::vector<const char*> list;
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace vm
