/*
 * File helpers beneath the bridge commands: reading a whole file as base64, writing a buffer to a
 * private file, creating an empty private file under a given name in a folder, and taking the last
 * path component. A write that fails, or a close that fails, removes the partly written file
 * again. Failures are logged and reported as an empty string, false or a failed Result.
 */
#include "files/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/base64.h"
#include "base/log.h"
#include "os/file.h"

namespace vm {

std::string readFileBase64(const std::string& path) {
  Result<FileDescriptor> file = openFile(path, O_RDONLY);
  if (!file) {
    writeLog("ERROR: Unable to open/access file [" + path + "]");
    return {};
  }
  Result<std::string> data = readAll(file->get());
  // An empty file is treated like a failed read, so callers get the same empty result for both.
  if (!data || data->empty()) {
    writeLog("ERROR: Unable to read data from file [" + path + "] - 0 Bytes read");
    return {};
  }
  return base64Encode(*data);
}

bool writeWholeFile(const std::string& path, const char* buffer, std::size_t length) {
  Result<FileDescriptor> file = openPrivateFile(path, PrivateOpen::Truncate);
  if (!file) {
    writeLog("Unable to open new file [" + path + "]");
    return false;
  }
  std::size_t written = 0;
  Status status = writeAll(file->get(), {buffer, length}, &written);
  // The close result is checked as well. A failure in either the write or the close removes the
  // file.
  Status closed = file->close();
  if (!status || !closed) {
    writeLog("Only able to write " + std::to_string(written) + " of " + std::to_string(length) +
             " bytes to " + path + " removing incomplete file again");
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

Result<std::string> createTemporaryFile(const std::string& folder, const std::string& name) {
  // Folder and name are joined as they stand, so folder must end in a separator. Names such as
  // "a/b", "." or ".." give EINVAL.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return fail("not a file name [" + name + "]", EINVAL);
  const std::string path = folder + name;
  switch (nameHolder(path)) {
    case NameHolder::Folder:
      return fail(path + ": a folder holds the name", kNameBlocked);
    // A name held by something that is not our own is left alone, and a private file is created
    // beside it instead.
    case NameHolder::Foreign:
      return createPrivateFileBeside(path);
    case NameHolder::OwnFileOrLink:
      // Our own file or link is removed so the name can be reused. ENOENT means it vanished in the
      // meantime, which is accepted.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(path + ": cannot be removed", kNameBlocked);
      break;
    case NameHolder::Nothing:
      break;
  }
  Result<FileDescriptor> created = openPrivateFile(path, PrivateOpen::Exclusive);
  // Someone took the name since it was looked at: go beside it.
  if (!created && created.failure().code == EEXIST) return createPrivateFileBeside(path);
  if (!created) return created.failure();
  // The file is only created here and closed at once; writeWholeFile later reopens it with
  // Truncate.
  if (Status closed = created->close(); !closed) return closed.failure();
  return path;
}

// Both slash and backslash count as separators, so "C:\docs\a.txt" gives "a.txt". A name without a
// separator comes back whole.
std::string fileNamePart(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace vm
