#include "platform/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vm {
namespace {

using namespace std::chrono_literals;

// A child that runs `sleep` until it is signalled; reaped by the test.
class SleepingChild {
 public:
  SleepingChild() : pid_(fork()) {
    if (pid_ == 0) {
      execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~SleepingChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(ChildProcesses, FindsItsOwnChildrenByTheStartOfTheirName) {
  SleepingChild child;
  ASSERT_GT(child.pid(), 0);
  // The name is the program's once exec has happened.
  for (int i = 0; i < 200 && !contains(childProcessesNamed("slee"), child.pid()); ++i)
    usleep(10'000);
  EXPECT_TRUE(contains(childProcessesNamed("slee"), child.pid()));
  EXPECT_FALSE(contains(childProcessesNamed("WebKit"), child.pid()));
  // Not a child: the parent of this process.
  EXPECT_FALSE(contains(childProcessesNamed(""), getppid()));
}

TEST(ChildProcesses, WaitingEndsWhenTheyEndEvenUnreapedAndGivesUpAtTheLimit) {
  SleepingChild running;
  SleepingChild ended;
  kill(ended.pid(), SIGTERM);
  // Ended but not reaped: a zombie counts as ended.
  EXPECT_TRUE(waitForProcessesToEnd({ended.pid()}, 10s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitForProcessesToEnd({ended.pid(), running.pid()}, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(waitForProcessesToEnd({}, 10s));
}

}  // namespace
}  // namespace vm
