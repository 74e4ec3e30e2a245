// Spell checking of editable content in the user's languages.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vm {

// The user's locales, most wanted first: every entry of LANGUAGE (a list
// separated by ":"), then the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty. variable gives an environment variable's value, or
// nullptr.
std::vector<std::string> userLocales(const std::function<const char*(const char*)>& variable);

// The dictionaries (enchant's tags, "de_DE", "en_US", "fr") to check with,
// in the order of locales: for each locale its own dictionary when
// installed, else one of its language (the language's home country first:
// "de_DE" for "de_AT"). None of them installed: an English one (American
// first); none of those: no dictionary.
std::vector<std::string> spellingLanguages(const std::vector<std::string>& locales,
                                           const std::vector<std::string>& installed);

// The dictionaries that enchant finds on this machine.
std::vector<std::string> installedDictionaries();

// Turns spell checking on for every view of context, in the user's languages.
void enableSpelling(WebKitWebContext* context);

}  // namespace vm
