// The processes this one started, and waiting for them to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace vm {

// This process's children whose command name begins with prefix (the
// kernel's name, at most 15 characters of the program's file name).
std::vector<pid_t> childProcessesNamed(std::string_view prefix);

// Waits until each of pids has ended or limit has passed, running the main
// context's events meanwhile. True when all of them ended.
bool waitForProcessesToEnd(const std::vector<pid_t>& pids, std::chrono::milliseconds limit);

}  // namespace vm
