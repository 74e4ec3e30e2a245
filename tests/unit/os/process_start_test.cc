/*
 * Tests starting other programs. runAndWait reports an exit status, an empty optional for a
 * program still running at its limit, or a start failure. runAndCapture returns a program's
 * standard output, adding the separator after each block read. splitParameters breaks a parameter
 * string on blanks outside double quotes. The tests run real programs through PATH, and
 * /usr/bin/python3, so these must be installed.
 */
#include "os/process_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace vm {
namespace {

using namespace std::chrono_literals;

// A program ended by a signal reports 128 plus the signal number, as a shell does: SIGTERM, 15,
// gives 143.
TEST(RunAndWait, AnswersTheExitStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-c", "exit 0"}, 0},
      {{"-c", "exit 3"}, 3},
      {{"-c", "kill -TERM $$"}, 128 + 15},
  };
  for (const auto& [args, status] : cases) {
    // The outer Result holds start failures, and the inner optional is empty while the program
    // still runs at the limit.
    Result<std::optional<int>> ended = runAndWait("sh", args, 30s);
    ASSERT_TRUE(ended) << args[1];
    ASSERT_TRUE(ended->has_value()) << args[1];
    EXPECT_EQ(**ended, status) << args[1];
  }
}

// runAndWait returns an empty optional after 100 ms but must not end the program. The test then
// polls up to 500 times, every 10 ms, for the file the script touches after its one-second sleep.
TEST(RunAndWait, AProgramStillRunningAtTheLimitIsLeftToRun) {
  test::TempDir dir;
  const std::string mark = dir.path() + "finished";
  Result<std::optional<int>> ended =
      runAndWait("sh", {"-c", "sleep 1; touch '" + mark + "'"}, 100ms);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->has_value());
  // It was not ended at the limit: it goes on and does its work.
  struct stat st;
  for (int i = 0; i < 500 && stat(mark.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stat(mark.c_str(), &st), 0);
}

TEST(RunAndWait, AProgramThatIsNotInstalledFails) {
  // The failure message must name the program that could not be found.
  Result<std::optional<int>> ended = runAndWait("velomark-no-such-program", {}, 1s);
  ASSERT_FALSE(ended);
  EXPECT_NE(ended.message().find("velomark-no-such-program"), std::string::npos) << ended.message();
  EXPECT_FALSE(programOnPath("velomark-no-such-program"));
  EXPECT_TRUE(programOnPath("sh"));
}

TEST(RunAndCapture, SeparatorFollowsEveryBlockRead) {
  // The child writes "a", waits until the reader has drained the pipe, then
  // writes "b": two blocks, deterministically.
  const std::string script =
      "\"import os,fcntl,termios,struct,time\n"
      "os.write(1,b'a')\n"
      "while struct.unpack('i',fcntl.ioctl(1,termios.FIONREAD,b'0000'))[0]: time.sleep(0.001)\n"
      "os.write(1,b'b')\"";
  // The script reaches python as one parameter because it is wrapped in double quotes.
  EXPECT_EQ(runAndCapture("/usr/bin/python3", "-c " + script, "", "\n", false), "a\nb\n");
}

TEST(RunAndCapture, RealProgramsThroughPath) {
  // printf reuses its format for each argument, and the quoted "a b" stays a single argument,
  // giving "a b|c|".
  EXPECT_EQ(runAndCapture("printf", "%s| \"a b\" c", "", "", false), "a b|c|");
  // Standard error is not captured.
  EXPECT_EQ(runAndCapture("sh", "-c \"echo err >&2; printf out\"", "", "#", true), "out#");
  // No output means no block was read, so not even the separator appears.
  EXPECT_EQ(runAndCapture("true", "", "", "\n", false), "");
}

TEST(RunAndCapture, WorkingFolder) {
  char dir[] = "/tmp/run_capture.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  EXPECT_EQ(runAndCapture("pwd", "", dir, "", false), std::string(dir) + "\n");
  // A working folder that does not exist yields empty text.
  EXPECT_EQ(runAndCapture("pwd", "", std::string(dir) + "/missing", "", false), "");
  rmdir(dir);
}

TEST(RunAndCapture, LargeOutputArrivesWhole) {
  // The output arrives over many reads. Only the total size is checked, and the empty separator
  // adds nothing.
  const std::string out = runAndCapture("head", "-c 300000 /dev/zero", "", "", false);
  EXPECT_EQ(out.size(), 300000u);
}

// A program that cannot be started, by name, by path or with an empty name, gives empty text.
TEST(RunAndCapture, ProgramThatCannotStartGivesEmptyText) {
  EXPECT_EQ(runAndCapture("no-such-program-velomark", "x", "", "\n", false), "");
  EXPECT_EQ(runAndCapture("/nonexistent/prog", "", "", "\n", false), "");
  EXPECT_EQ(runAndCapture("", "", "", "\n", false), "");
}

// Double quotes group blanks, are dropped, and join with the text beside them: x"y z"w becomes xy
// zw, and "" gives one empty parameter.
TEST(SplitParameters, BlanksOutsideQuotes) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  ", {}},
      {"/etc/os-release", {"/etc/os-release"}},
      {"a  b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(splitParameters(text), expected) << text;
}

}  // namespace
}  // namespace vm
