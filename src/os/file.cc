/*
 * Wraps POSIX file calls in Result and Status values carrying errno, around the move-only
 * FileDescriptor that closes on destruction. Reads go through readSome, which retries EINTR, and
 * readAll's size cap; writes go through writeAll. Private files and folders are judged by fstat of
 * the opened descriptor, for type and owner, before use. Atomic replacement writes a mkostemp
 * sibling, then fsyncs, closes and renames it. renameWithoutReplacing falls from renameat2 to link
 * and unlink, then to a check and a plain rename. Shared files are read through GIO after UNC
 * paths become smb URIs.
 */
#include "os/file.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vm {

namespace {

Failure tooLarge(const std::string& what, std::size_t maxBytes) {
  return fail(what + ": larger than " + std::to_string(maxBytes) + " bytes", EFBIG);
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // reset closes what this object holds before taking the other's descriptor.
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset(int fd) {
  // The result of close is not looked at here; close() is the call that reports it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status FileDescriptor::close() {
  if (fd_ < 0) return {};
  // Linux frees the descriptor even when close fails, also on EINTR: trying
  // again could close a descriptor another thread has opened meanwhile.
  const int rc = ::close(release());
  if (rc != 0) return failFromErrno("close");
  return {};
}

Result<FileDescriptor> openFile(const std::string& path, int flags, mode_t mode) {
  // O_CLOEXEC is always added, so started programs do not inherit the descriptor.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return failFromErrno("open " + path);
  return FileDescriptor(fd);
}

Result<std::size_t> readSome(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failFromErrno("read");
  }
}

Result<std::string> readAll(int fd, std::size_t maxBytes) {
  std::string data;
  char buffer[65536];
  while (true) {
    Result<std::size_t> n = readSome(fd, buffer, sizeof buffer);
    if (!n) return n.failure();
    if (*n == 0) return data;
    // Compared as maxBytes - data.size(), so no sum can overflow: with maxBytes 100 and 90 held, a
    // read of 20 exceeds the 10 left and fails.
    if (*n > maxBytes - data.size()) return tooLarge("read", maxBytes);
    data.append(buffer, *n);
  }
}

Status writeAll(int fd, std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  Status status;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = failFromErrno("write");
      break;
    }
    // A write that takes nothing would otherwise loop for ever.
    if (n == 0) {
      status = fail("write: no byte taken", EIO);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Set on every path, so a caller learns how much went out before a failure.
  if (written) *written = done;
  return status;
}

Result<std::string> readFile(const std::string& path, const ReadOptions& options) {
  Result<FileDescriptor> file =
      openFile(path, O_RDONLY | (options.regularFileOnly ? O_NONBLOCK : 0));
  if (!file) return file.failure();
  struct stat st;
  if (::fstat(file->get(), &st) != 0) return failFromErrno("fstat " + path);
  if (options.regularFileOnly && !S_ISREG(st.st_mode))
    return fail(path + ": not a regular file", EINVAL);
  // Only a regular file's size can be trusted up front; pipes and files that report no size rely
  // on readAll's cap.
  if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > options.maxBytes)
    return tooLarge(path, options.maxBytes);
  return readAll(file->get(), options.maxBytes);
}

Status mayChangeFile(const std::string& path) {
  if (::access(path.c_str(), W_OK) != 0) return failFromErrno("access " + path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failFromErrno("stat " + path);
  // access judges by the real user, and root passes it; the owner bit check makes such a file
  // read-only for root as well.
  if (!(st.st_mode & S_IWUSR)) return fail(path + ": no write permission", EACCES);
  return {};
}

Result<FileDescriptor> lockFile(const std::string& path, int timeoutMs) {
  Result<FileDescriptor> file = openPrivateFile(path, PrivateOpen::Append);
  if (!file) return file;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failFromErrno("flock " + path);
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("flock " + path + ": still held by another process", EWOULDBLOCK);
    // Polled every 2 ms because a non-blocking flock cannot wait with a deadline itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return file;
}

Status replaceFileAtomically(const std::string& path, std::string_view data) {
  // The temporary file sits in the same folder, so the rename stays within one file system and is
  // atomic.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return failFromErrno("mkostemp " + tmp);
  FileDescriptor file(fd);
  Status status = writeAll(file.get(), data);
  // Rename happens only after fsync and a clean close, so path never names a file whose data may
  // be incomplete.
  if (status && ::fsync(file.get()) != 0) status = failFromErrno("fsync " + tmp);
  Status closed = file.close();
  if (status) status = closed;
  if (status && std::rename(tmp.c_str(), path.c_str()) != 0)
    status = failFromErrno("rename " + tmp + " to " + path);
  if (!status) ::unlink(tmp.c_str());
  return status;
}

Status renameWithoutReplacing(const std::string& from, const std::string& to) {
  const std::string what = "rename " + from + " to " + to;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only errors meaning the flag is not supported fall through to the link attempt.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failFromErrno(what);
  // A hard link is refused for a name that exists, like RENAME_NOREPLACE.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return failFromErrno(what);
  struct stat st;
  // lstat, so a dangling symbolic link also counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return fail(what + ": " + std::strerror(EEXIST), EEXIST);
  if (std::rename(from.c_str(), to.c_str()) != 0) return failFromErrno(what);
  return {};
}

Status copyFile(const std::string& from, const std::string& to, mode_t mode) {
  Result<FileDescriptor> in = openFile(from, O_RDONLY);
  if (!in) return in.failure();
  Result<FileDescriptor> out = openFile(to, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!out) return out.failure();
  char buffer[65536];
  while (true) {
    Result<std::size_t> n = readSome(in->get(), buffer, sizeof buffer);
    if (!n) return n.failure();
    if (*n == 0) break;
    if (Status written = writeAll(out->get(), {buffer, *n}); !written) return written;
  }
  // The close result is returned, since a delayed write error can show only there.
  return out->close();
}

Status makePrivateFolder(const std::string& path) {
  // An existing entry is accepted here and judged below through its descriptor.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failFromErrno("mkdir " + path);
  // Checked and narrowed through a descriptor of the folder itself, so that
  // nothing swapped in after the check is what gets changed.
  // O_NONBLOCK: a FIFO in its place must not hold the caller.
  Result<FileDescriptor> folder = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!folder) return folder.failure();
  struct stat st;
  if (::fstat(folder->get(), &st) != 0) return failFromErrno("fstat " + path);
  if (!S_ISDIR(st.st_mode)) return fail(path + ": not a folder", ENOTDIR);
  if (st.st_uid != ::geteuid()) return fail(path + ": owned by another user", EACCES);
  // The 07777 mask includes the setuid, setgid and sticky bits, so any of them also leads to
  // fchmod.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder->get(), 0700) != 0)
    return failFromErrno("fchmod " + path);
  return {};
}

Result<std::string> makeUniquePrivateFolder(const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  if (!::mkdtemp(path.data())) return failFromErrno("mkdtemp " + path);
  return path;
}

Result<FileDescriptor> openPrivateFile(const std::string& path, PrivateOpen mode) {
  // O_NOFOLLOW makes open fail on a symbolic link at path instead of following it.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW;
  if (mode == PrivateOpen::Exclusive) flags |= O_EXCL;
  Result<FileDescriptor> file = openFile(path, flags, 0600);
  if (!file) return file;
  struct stat st;
  if (::fstat(file->get(), &st) != 0) return failFromErrno("fstat " + path);
  // A file planted by someone else (or a FIFO or device) must not receive our data.
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file", EACCES);
  if (st.st_uid != ::geteuid()) return fail(path + ": owned by another user", EACCES);
  // Emptied only after the type and owner checks, so another user's file is never cut.
  if (mode == PrivateOpen::Truncate && ::ftruncate(file->get(), 0) != 0)
    return failFromErrno("ftruncate " + path);
  return file;
}

NameHolder nameHolder(const std::string& path) {
  struct stat st;
  // lstat, so a symbolic link is judged itself and not its target.
  if (::lstat(path.c_str(), &st) != 0) return NameHolder::Nothing;
  if (S_ISDIR(st.st_mode)) return NameHolder::Folder;
  const bool ours = st.st_uid == ::geteuid();
  if (ours && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return NameHolder::OwnFileOrLink;
  return NameHolder::Foreign;
}

Result<std::string> createPrivateFileBeside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  // A leading dot marks a hidden file, not an extension.
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  std::string name = path.substr(0, dot) + "-XXXXXX" + path.substr(dot);
  // Tells mkostemps how many characters after the XXXXXX to keep: 4 for "report.pdf".
  const int suffixLength = static_cast<int>(path.size() - dot);
  // mkostemps creates the file exclusively with mode 0600, so nothing that
  // appears under the drawn name can be written through.
  const int fd = ::mkostemps(name.data(), suffixLength, O_CLOEXEC);
  if (fd < 0) return failFromErrno("mkostemps " + name);
  FileDescriptor file(fd);
  // Only the name is wanted, so the descriptor is closed now; a failed close removes the file
  // again.
  if (Status closed = file.close(); !closed) {
    ::unlink(name.c_str());
    return closed.failure();
  }
  return name;
}

Status writePrivateFile(const std::string& path, std::string_view data, PrivateOpen mode) {
  Result<FileDescriptor> file = openPrivateFile(path, mode);
  if (!file) return file.failure();
  Status status = writeAll(file->get(), data);
  Status closed = file->close();
  if (status) status = closed;
  // Any write or close failure removes the file at path, whichever mode opened it.
  if (!status) ::unlink(path.c_str());
  return status;
}

std::string sharedFileUri(const std::string& location) {
  // Only a name beginning with two backslashes is rewritten; anything else is returned unchanged.
  if (!location.starts_with("\\\\")) return location;
  std::string uri = "smb:/";
  std::string::size_type start = 2;
  while (start <= location.size()) {
    auto slash = location.find('\\', start);
    std::string part = location.substr(start, slash == std::string::npos ? slash : slash - start);
    g_autofree char* escaped = g_uri_escape_string(part.c_str(), nullptr, FALSE);
    uri += "/";
    uri += escaped;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return uri;
}

Result<std::string> readSharedFile(const std::string& location, std::size_t maxBytes) {
  g_autoptr(GFile) file = g_file_new_for_uri(sharedFileUri(location).c_str());
  GError* raw = nullptr;
  g_autoptr(GFileInputStream) stream = g_file_read(file, nullptr, &raw);
  // Takes ownership of the error, so it is freed on every return.
  g_autoptr(GError) error = raw;
  if (!stream) return fail(error ? error->message : "cannot open");
  std::string content;
  char buffer[16384];
  while (true) {
    GError* rawReadError = nullptr;
    gssize n = g_input_stream_read(G_INPUT_STREAM(stream), buffer, sizeof buffer, nullptr,
                                   &rawReadError);
    if (n < 0) {
      g_autoptr(GError) readError = rawReadError;
      return fail(readError ? readError->message : "cannot read");
    }
    if (n == 0) return content;
    // The limit is checked before appending, so no more than maxBytes is ever held.
    if (content.size() + static_cast<std::size_t>(n) > maxBytes)
      return fail("larger than " + std::to_string(maxBytes) + " bytes", EFBIG);
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

bool makeFolders(const std::string& path) {
  // pos starts at 1, so a leading "/" does not make an empty name; for "/a/b" this makes "/a",
  // then "/a/b". Failures are ignored here, and the final isDirectory decides.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0700);
  }
  return isDirectory(path);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long fileSize(const std::string& path) {
  struct stat st;
  // -1 also for a folder or other non-regular file, whatever st_size holds.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace vm
