#include "os/child_processes.h"

#include <dirent.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace vm {
namespace {

// A stat line is a few hundred bytes; the name is at most 64.
constexpr std::size_t kLongestStatLine = 4096;

// A number made of digits only, as /proc names its process folders.
std::optional<pid_t> processNumber(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (name.empty() || error != std::errc() || end != name.data() + name.size() || pid <= 0)
    return std::nullopt;
  return pid;
}

std::string_view skipSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

std::optional<ProcessStat> parseProcessStat(std::string_view line) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  ProcessStat stat;
  stat.name = std::string(line.substr(open + 1, close - open - 1));
  std::string_view rest = skipSpaces(line.substr(close + 1));
  if (rest.size() < 2 || rest[1] != ' ') return std::nullopt;
  stat.state = rest[0];
  rest = skipSpaces(rest.substr(2));
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), stat.parent);
  if (error != std::errc() || (end != rest.data() + rest.size() && *end != ' '))
    return std::nullopt;
  return stat;
}

std::optional<ProcessStat> readProcessStat(pid_t pid) {
  // Plain reads: a process that ends while its file is read makes the read
  // fail (ESRCH), which here only means it is gone.
  Result<std::string> line =
      readFile("/proc/" + std::to_string(pid) + "/stat", {.maxBytes = kLongestStatLine});
  if (!line) return std::nullopt;
  return parseProcessStat(*line);
}

std::vector<pid_t> childProcessesNamed(std::string_view prefix) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    const std::optional<pid_t> pid = processNumber(entry->d_name);
    if (!pid) continue;
    const std::optional<ProcessStat> stat = readProcessStat(*pid);
    if (stat && stat->parent == self && std::string_view(stat->name).starts_with(prefix))
      found.push_back(*pid);
  }
  closedir(proc);
  return found;
}

ProcessWatch::ProcessWatch(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) running_.push_back({pid, FileDescriptor(handle)});
  }
}

// Polls the handles for up to waitMs; those that read as ended go.
void ProcessWatch::dropEnded(int waitMs) {
  std::vector<pollfd> handles;
  for (const Watched& watched : running_) handles.push_back({watched.handle.get(), POLLIN, 0});
  if (poll(handles.data(), handles.size(), waitMs) <= 0) return;
  std::size_t index = 0;
  std::erase_if(running_, [&](const Watched&) { return handles[index++].revents != 0; });
}

void ProcessWatch::signalAll(int signal) {
  for (const Watched& watched : running_)
    syscall(SYS_pidfd_send_signal, watched.handle.get(), signal, nullptr, 0);
}

bool ProcessWatch::waitForEnd(std::chrono::milliseconds limit) {
  constexpr int kSliceMs = 10;
  const auto deadline = Clock::now() + limit;
  while (!running_.empty() && Clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    dropEnded(std::min(kSliceMs, millisecondsUntil(deadline)));
  }
  return running_.empty();
}

std::vector<pid_t> ProcessWatch::end(std::chrono::milliseconds grace) {
  // A process the kernel holds in an uninterruptible wait ends only when
  // that wait is over; the run does not wait for it beyond this.
  constexpr std::chrono::seconds kKillBound{2};
  std::vector<pid_t> signalled;
  for (const Watched& watched : running_) signalled.push_back(watched.pid);
  const std::pair<int, std::chrono::milliseconds> steps[] = {{SIGTERM, grace},
                                                             {SIGKILL, kKillBound}};
  for (const auto& [signal, limit] : steps) {
    signalAll(signal);
    const auto deadline = Clock::now() + limit;
    while (!running_.empty() && Clock::now() < deadline) dropEnded(millisecondsUntil(deadline));
  }
  return signalled;
}

bool waitForProcessesToEnd(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  return ProcessWatch(pids).waitForEnd(limit);
}

}  // namespace vm
