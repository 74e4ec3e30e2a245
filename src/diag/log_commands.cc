/*
 * Bridge commands for the diagnostic log: turning it on or off, writing the page's lines into it,
 * and saving it where the user chooses. None of them answers the page. sendLogCommand turns
 * logging off while it copies and then deletes the file, and turns logging back on afterwards if
 * it was on.
 */
#include "diag/log_commands.h"

#include <unistd.h>

#include "desktop/dialogs.h"
#include "diag/log_writer.h"
#include "os/file.h"

namespace vm {

namespace {
void turnOn(LogWriter& log, Dialogs& dialogs) {
  // openedNow tells a fresh open from one that was already open, so the start banner is written
  // once per opening.
  bool openedNow = false;
  // A failed open only shows the error. The log stays off, so the writes that follow are dropped.
  if (!log.open(&openedNow)) dialogs.showError("Unable to write logfile to [" + log.path() + "]!");
  if (openedNow) log.write("------------------ Start local logging ------------------");
  log.write("Enabled local debug writing to [" + log.path() + "]");
}

void turnOff(LogWriter& log) {
  log.write("Disabled local debug writing");
  log.close();
}
}  // namespace

BridgeAnswer enableLogCommand(LogWriter& log, Dialogs& dialogs, const std::string& argsJson) {
  auto args = parseBridgeArgs(argsJson);
  if (!args || args->size() != 1) {
    log.write("ERROR: enableLog had wrong parameter count!");
    return std::nullopt;
  }
  // Anything but a JSON true turns logging off, including the string "true" and the number 1.
  if ((*args)[0].is_boolean() && (*args)[0].get<bool>())
    turnOn(log, dialogs);
  else
    turnOff(log);
  return std::nullopt;
}

BridgeAnswer sendLogEntryCommand(LogWriter& log, const std::string& argsJson) {
  auto args = parseBridgeArgs(argsJson);
  if (!args || args->size() != 1) {
    log.write("ERROR: sendLog had wrong parameter count!");
    return std::nullopt;
  }
  log.write("WV-" + jsonStringOrEmpty((*args)[0]));
  return std::nullopt;
}

BridgeAnswer sendLogCommand(LogWriter& log, Dialogs& dialogs, const std::string&) {
  if (fileSize(log.path()) <= 0) {
    dialogs.showError(
        "No logfile available.\r\n\r\nActivate logging, reproduce the problem and then try to send "
        "it.");
    return std::nullopt;
  }
  bool wasOn = log.isOn();
  if (wasOn) {
    log.write("Disable logging in order to send it");
    turnOff(log);
  }
  std::string chosen = dialogs.chooseSaveFile(
      "velomark", "velomark_logfile.txt",
      parseFilterList("Text (*.txt,*.log)|*.txt;*.log|All files (*.*)|*.*"));
  if (!chosen.empty()) {
    // An existing file at the chosen path is removed first. The log itself is deleted only after
    // the copy succeeds.
    if (isRegularFile(chosen)) ::unlink(chosen.c_str());
    if (copyFile(log.path(), chosen, 0644))
      ::unlink(log.path().c_str());
    else
      dialogs.showError("Saving file [" + chosen + "] failed!");
  }
  // Logging resumes even after a cancelled dialog or a failed copy. When the old file was deleted,
  // logging goes into a new file at the same path.
  if (wasOn) {
    turnOn(log, dialogs);
    log.write("Re-enabled logging after saving");
  }
  return std::nullopt;
}

}  // namespace vm
