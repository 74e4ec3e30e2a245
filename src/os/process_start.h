// Starting a helper program, waiting for it, and reading its output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vm {

// Starts program (looked up on PATH) with args, in the current folder,
// without waiting for it and without leaving a zombie behind. False when it
// could not be started (for example because it is not installed).
bool startDetached(const std::string& program, const std::vector<std::string>& args);

// True when program is an executable file in a folder of PATH.
bool programOnPath(const std::string& program);

// Starts program (looked up on PATH) with args and standard input from
// /dev/null, and waits up to limit for it to end. Answers its exit status
// (128 + the signal number when a signal ended it), or nullopt when it is
// still running at the limit: it is then left to run, and the main loop
// reaps it when it ends. Fails when the program cannot be started.
Result<std::optional<int>> runAndWait(const std::string& program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit);

// Runs program with parameters and answers its standard output: every block
// read from the pipe followed by separator. Empty text when it cannot be
// started. program is looked up on PATH unless it contains "/"; parameters
// are split at blanks outside double quotes (no shell is involved). hidden
// has no meaning on Linux: started programs never get a window from us.
std::string runAndCapture(const std::string& program, const std::string& parameters,
                          const std::string& workingFolder, const std::string& separator,
                          bool hidden);

// The argument split used by runAndCapture: blanks and tabs separate
// arguments, double quotes group and are removed.
std::vector<std::string> splitParameters(const std::string& parameters);

}  // namespace vm
