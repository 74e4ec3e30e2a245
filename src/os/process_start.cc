#include "os/process_start.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "os/file.h"
#include "os/glib_ptr.h"

extern char** environ;

namespace vm {

namespace {
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Bytes waiting in the pipe right now.
int bytesReadable(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return 0;
  return n;
}

// How often runAndWait looks whether the program has ended.
constexpr auto kWaitStep = std::chrono::milliseconds(10);

std::vector<gchar*> argumentVector(const std::string& program,
                                   const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}
}  // namespace

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<gchar*> argv = argumentVector(program, args);
  GError* raw = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an
  // intermediate child, so it is never our zombie.
  gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                              nullptr, &raw);
  GErrorPtr error(raw);
  return ok == TRUE;
}

bool programOnPath(const std::string& program) {
  GCharPtr found(g_find_program_in_path(program.c_str()));
  return found != nullptr;
}

Result<std::optional<int>> runAndWait(const std::string& program,
                                      const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  std::vector<gchar*> argv = argumentVector(program, args);
  GError* raw = nullptr;
  GPid pid = 0;
  gboolean ok =
      g_spawn_async(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                             G_SPAWN_STDIN_FROM_DEV_NULL),
                    nullptr, nullptr, &pid, &raw);
  GErrorPtr error(raw);
  if (!ok) return fail(error ? error->message : "cannot start " + program);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return std::optional<int>(exitStatusOf(status));
    if (ended < 0 && errno != EINTR) return failFromErrno("waitpid " + program);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kWaitStep);
  }
  // Still running (a mail program that xdg-email runs in the foreground, for
  // one): the main loop reaps it whenever it ends.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return std::optional<int>();
}

std::vector<std::string> splitParameters(const std::string& parameters) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inArgument) args.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(current);
  return args;
}

std::string runAndCapture(const std::string& program, const std::string& parameters,
                          const std::string& workingFolder, const std::string& separator,
                          bool /*hidden*/) {
  if (program.empty()) return {};
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  FileDescriptor readEnd(pipeFds[0]);
  FileDescriptor writeEnd(pipeFds[1]);

  SpawnActions actions;
  if (!actions.ok()) return {};
  // The child's stdout is the pipe (dup2 clears close-on-exec on the copy);
  // stdin is empty so that the child never competes for ours.
  if (posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
          0) {
    return {};
  }
  if (!workingFolder.empty() &&
      posix_spawn_file_actions_addchdir_np(actions.get(), workingFolder.c_str()) != 0) {
    return {};
  }

  std::vector<std::string> args = splitParameters(parameters);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp reports a missing program or a failed chdir as an error
  // (glibc runs the child with vfork semantics and passes exec's errno back).
  const int rc =
      program.find('/') == std::string::npos
          ? posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
          : posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) return {};
  writeEnd.reset();

  std::string out;
  bool exited = false;
  bool eof = false;
  while (!exited || bytesReadable(readEnd.get()) > 0) {
    if (!eof) {
      pollfd pfd{readEnd.get(), POLLIN, 0};
      // The timeout lets the loop notice a program that has ended while a
      // process it started still holds the pipe open.
      int ready = poll(&pfd, 1, 50);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        const int avail = bytesReadable(readEnd.get());
        if (avail > 0) {
          std::string block(static_cast<std::size_t>(avail), '\0');
          Result<std::size_t> n = readSome(readEnd.get(), block.data(), block.size());
          if (n && *n > 0) {
            block.resize(*n);
            out += block;
            out += separator;
          }
          continue;
        }
        if (pfd.revents & (POLLHUP | POLLERR)) eof = true;
      }
    }
    if (!exited) {
      int status = 0;
      // After end of file nothing more can arrive: wait for the end itself.
      pid_t w = waitpid(pid, &status, eof ? 0 : WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) exited = true;
    } else if (eof) {
      break;
    }
  }
  return out;
}

}  // namespace vm
