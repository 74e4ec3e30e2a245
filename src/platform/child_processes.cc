#include "platform/child_processes.h"

#include <dirent.h>
#include <glib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vm {
namespace {

struct ProcessStat {
  std::string name;
  pid_t parent = 0;
};

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold spaces
// and parentheses, so it runs to the last ')'.
bool readStat(const std::string& pid, ProcessStat& out) {
  std::ifstream file("/proc/" + pid + "/stat");
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  return static_cast<bool>(rest >> state >> out.parent);
}

bool isNumber(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

}  // namespace

std::vector<pid_t> childProcessesNamed(std::string_view prefix) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    ProcessStat stat;
    if (!isNumber(entry->d_name) || !readStat(entry->d_name, stat)) continue;
    if (stat.parent == self && std::string_view(stat.name).starts_with(prefix))
      found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(proc);
  return found;
}

bool waitForProcessesToEnd(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  // A process descriptor reads as ready once its process has ended, reaped
  // or not, and never names another process that took the number later.
  std::vector<pollfd> waiting;
  for (pid_t pid : pids) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) waiting.push_back({fd, POLLIN, 0});
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  constexpr int kSliceMs = 10;
  while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (poll(waiting.data(), waiting.size(), kSliceMs) <= 0) continue;
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->revents) {
        close(it->fd);
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const pollfd& left : waiting) close(left.fd);
  return waiting.empty();
}

}  // namespace vm
