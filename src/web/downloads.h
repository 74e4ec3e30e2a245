// What the engine downloads (a link with "download", a response sent as an
// attachment, a blob, the context menu's image and link downloads) goes to
// the user's download folder, under a safe name that replaces nothing. It
// is written under a temporary name beside its final one and renamed once
// complete; a failed or cancelled download leaves nothing behind. The user
// is told through a desktop notification, and the log has every download.
// A page elsewhere (a frame of a message) saves nothing without the user's
// gesture (user_gestures.h).
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vm {

class DesktopNotifier;

// The desktop's download folder (XDG_DOWNLOAD_DIR of the user-dirs file),
// else ~/Downloads.
std::string userDownloadFolder();

// The download folder as it must be before a download goes in: one that
// is missing is made with its missing parents, mode 0700. An existing folder
// (also reached through a symbolic link) is taken as the user keeps it.
Status makeDownloadFolder(const std::string& folder);

// Handles every download of the engine session from now on. notifier (none:
// downloads are only logged) shows "Downloaded <name>", whose click and
// button open the file with the system, and any failure.
void attachDownloads(WebKitWebContext* session, std::shared_ptr<DesktopNotifier> notifier);

// A response of view that the engine cannot show (a link to an archive
// served without "attachment") is downloaded rather than dropped in silence,
// which is the engine's default. Connect after the view's own policy
// handler, which keeps the decisions it takes.
void downloadResponsesNotShown(WebKitWebView* view);

}  // namespace vm
