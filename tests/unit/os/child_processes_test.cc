#include "os/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vm {
namespace {

using namespace std::chrono_literals;

// A child of the test, killed and reaped by it unless the test reaped it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (reaped_ || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Reaps the child: the signal that ended it, 0 for an exit; -1 while it
  // still runs with WNOHANG.
  int endingSignal(int options = 0) {
    int status = 0;
    if (waitpid(pid_, &status, options) != pid_) return -1;
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// A child that runs `sleep` until it is signalled.
Child sleepingChild() {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  return Child(pid);
}

// A child that takes no notice of SIGTERM, as a process stuck in a script
// does not get to act on it. Returned once it ignores the signal.
Child deafChild() {
  int ready[2];
  if (pipe(ready) != 0) return Child(-1);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_IGN);
    close(ready[0]);
    close(ready[1]);
    while (true) pause();
  }
  close(ready[1]);
  char byte;
  while (read(ready[0], &byte, 1) > 0) {
  }
  close(ready[0]);
  return Child(pid);
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(ChildProcesses, FindsItsOwnChildrenByTheStartOfTheirName) {
  Child child = sleepingChild();
  ASSERT_GT(child.pid(), 0);
  // The name is the program's once exec has happened.
  for (int i = 0; i < 200 && !contains(childProcessesNamed("slee"), child.pid()); ++i)
    usleep(10'000);
  EXPECT_TRUE(contains(childProcessesNamed("slee"), child.pid()));
  EXPECT_FALSE(contains(childProcessesNamed("WebKit"), child.pid()));
  // Not a child: the parent of this process.
  EXPECT_FALSE(contains(childProcessesNamed(""), getppid()));
}

TEST(ChildProcesses, StatLines) {
  struct Case {
    const char* line;
    std::optional<ProcessStat> stat;
  };
  const Case cases[] = {
      {"42 (sleep) S 7 42 42 0 -1 4194304", ProcessStat{"sleep", 'S', 7}},
      {"42 (WebKitWebProces) R 1234 1 1\n", ProcessStat{"WebKitWebProces", 'R', 1234}},
      // The name runs to the last ')', whatever it holds.
      {"9 (a b) c) (d) Z 3 9 9", ProcessStat{"a b) c) (d", 'Z', 3}},
      {"9 (() S 5", ProcessStat{"(", 'S', 5}},
      {"9 () S 5", ProcessStat{"", 'S', 5}},
      // Cut short (a read that ended early), or not a stat line at all.
      {"", std::nullopt},
      {"9 (sleep", std::nullopt},
      {"9 (sleep) S", std::nullopt},
      {"9 (sleep) S x", std::nullopt},
      {"9 (sleep) S 5x 1", std::nullopt},
      {"9 sleep) S 5", std::nullopt},
      {"9 (sleep) SS 5", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    const std::optional<ProcessStat> stat = parseProcessStat(line);
    ASSERT_EQ(stat.has_value(), expected.has_value()) << line;
    if (!stat) continue;
    EXPECT_EQ(stat->name, expected->name) << line;
    EXPECT_EQ(stat->state, expected->state) << line;
    EXPECT_EQ(stat->parent, expected->parent) << line;
  }
}

TEST(ChildProcesses, AProcessThatHasEndedReadsAsGone) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Ended, not reaped: still there, as a zombie of this process.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  const std::optional<ProcessStat> zombie = readProcessStat(child);
  ASSERT_TRUE(zombie.has_value());
  EXPECT_EQ(zombie->state, 'Z');
  EXPECT_EQ(zombie->parent, getpid());
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(readProcessStat(child).has_value());
  EXPECT_FALSE(contains(childProcessesNamed(""), child));
  const std::optional<ProcessStat> self = readProcessStat(getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->parent, getppid());
}

TEST(ChildProcesses, WaitingEndsWhenTheyEndEvenUnreapedAndGivesUpAtTheLimit) {
  Child running = sleepingChild();
  Child ended = sleepingChild();
  kill(ended.pid(), SIGTERM);
  // Ended but not reaped: a zombie counts as ended.
  EXPECT_TRUE(waitForProcessesToEnd({ended.pid()}, 10s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitForProcessesToEnd({ended.pid(), running.pid()}, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(waitForProcessesToEnd({}, 10s));
}

TEST(ChildProcesses, EndingSignalsThoseStillRunningThenKillsThoseThatStay) {
  Child polite = sleepingChild();
  Child deaf = deafChild();
  Child gone = sleepingChild();
  ASSERT_GT(deaf.pid(), 0);
  kill(gone.pid(), SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(gone.pid()), &info, WEXITED | WNOWAIT), 0);
  ProcessWatch watch({polite.pid(), deaf.pid(), gone.pid()});
  ASSERT_FALSE(watch.waitForEnd(50ms));
  std::vector<pid_t> ended = watch.end(100ms);
  std::sort(ended.begin(), ended.end());
  std::vector<pid_t> expected = {polite.pid(), deaf.pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ended, expected);
  EXPECT_EQ(polite.endingSignal(), SIGTERM);
  // Ended by the time end() returned.
  EXPECT_EQ(deaf.endingSignal(WNOHANG), SIGKILL);
  EXPECT_TRUE(watch.waitForEnd(0ms));
}

}  // namespace
}  // namespace vm
