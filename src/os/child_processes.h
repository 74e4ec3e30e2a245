// The processes this one started, waiting for them to end, and ending those
// that do not.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"

namespace vm {

// What the client reads of a process's /proc/<pid>/stat line.
struct ProcessStat {
  std::string name;  // the kernel's command name
  char state = '?';
  pid_t parent = 0;
};

// "pid (name) state ppid ...": the name may hold spaces and parentheses, so
// it runs to the last ')'. Nothing for a line of another shape.
std::optional<ProcessStat> parseProcessStat(std::string_view line);

// The stat of process pid; nothing once it has ended and been reaped (its
// folder gone, or going while it is read).
std::optional<ProcessStat> readProcessStat(pid_t pid);

// This process's children whose command name begins with prefix (the
// kernel's name, at most 15 characters of the program's file name).
std::vector<pid_t> childProcessesNamed(std::string_view prefix);

// Processes held by handles (pidfd) taken when the watch is made: a handle
// reads as ended once its process has ended, reaped or not, and never names
// another process that took the number later. A process already gone when
// the watch is made counts as ended.
class ProcessWatch {
 public:
  explicit ProcessWatch(const std::vector<pid_t>& pids);

  // Waits until each has ended or limit has passed, running the main
  // context's events meanwhile. True when all of them ended.
  bool waitForEnd(std::chrono::milliseconds limit);
  // Ends those still running: SIGTERM, and SIGKILL for those still there
  // after grace; returns once all have ended (or a last bound has passed,
  // for a process the kernel cannot end at once). The pids signalled.
  std::vector<pid_t> end(std::chrono::milliseconds grace);

 private:
  struct Watched {
    pid_t pid;
    FileDescriptor handle;
  };
  void dropEnded(int waitMs);
  void signalAll(int signal);

  std::vector<Watched> running_;
};

// Waits until each of pids has ended or limit has passed, running the main
// context's events meanwhile. True when all of them ended.
bool waitForProcessesToEnd(const std::vector<pid_t>& pids, std::chrono::milliseconds limit);

}  // namespace vm
