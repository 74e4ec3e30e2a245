// A test tool's options read through one table: each row names an option,
// how many arguments after it belong to it, and what it does with them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace probe {

using Values = std::vector<std::string>;

struct Option {
  std::string name;
  // Arguments after the name that belong to it; one missing at the end is "".
  std::size_t valueCount = 0;
  // False refuses the values, and so the whole command line.
  std::function<bool(const Values&)> take;
};

// An option without a value.
inline Option flag(std::string name, std::function<void()> set) {
  return {std::move(name), 0, [set = std::move(set)](const Values&) {
            set();
            return true;
          }};
}

// An option with one value, handed to set.
inline Option with(std::string name, std::function<void(const std::string&)> set) {
  return {std::move(name), 1, [set = std::move(set)](const Values& values) {
            set(values[0]);
            return true;
          }};
}

// An option whose value is kept as it is.
inline Option text(std::string name, std::string& into) {
  return with(std::move(name), [&into](const std::string& value) { into = value; });
}

// An option whose value is a whole number (0 when it is none).
inline Option number(std::string name, int& into) {
  return with(std::move(name),
              [&into](const std::string& value) { into = std::atoi(value.c_str()); });
}

// Reads args against table. An argument that names no option goes to other,
// which answers false to refuse it; without other every such argument is
// refused. False when anything was refused.
inline bool readOptions(const Values& args, const std::vector<Option>& table,
                        const std::function<bool(const std::string&)>& other = {}) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Option* option = nullptr;
    for (const Option& row : table) {
      if (row.name == args[i]) option = &row;
    }
    if (!option) {
      if (!other || !other(args[i])) return false;
      continue;
    }
    Values values;
    for (std::size_t k = 0; k < option->valueCount; ++k)
      values.push_back(i + 1 < args.size() ? args[++i] : std::string());
    if (!option->take(values)) return false;
  }
  return true;
}

}  // namespace probe
