#include "web/downloads.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <list>
#include <optional>
#include <set>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "desktop/desktop_notification.h"
#include "os/file.h"
#include "os/open_with_system.h"
#include "os/paths.h"
#include "web/download_names.h"
#include "web/user_gestures.h"

namespace vm {
namespace {

constexpr const char* kOpenAction = "open-download";
// A data: URL carries the whole file; the log keeps its start.
constexpr std::size_t kMaxLoggedUrlBytes = 300;
// Renames that find their name taken after all (a file that appeared while
// the download ran) try the next free name; a few tries are plenty.
constexpr int kMaxPlacingTries = 5;

std::string loggedUrl(const std::string& url) {
  if (url.size() <= kMaxLoggedUrlBytes) return validUtf8(url);
  return validUtf8(url.substr(0, kMaxLoggedUrlBytes)) + "...";
}

// Something holds the name, seen without following a link; a name that
// cannot be looked at counts as held.
bool nameIsHeld(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Letters and digits that make the temporary name one no other program
// picks: the engine deletes its destination when it cannot create it, so
// a name that appeared in between must never be given to it.
std::string randomTag() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string tag;
  for (int i = 0; i < 6; ++i) tag += kAlphabet[g_random_int_range(0, sizeof kAlphabet - 1)];
  return tag;
}

std::string fileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Why the file the engine wrote is not the whole download, if it is not.
// The engine takes a connection that ends early for the end of the body
// (WebKitGTK 2.50 reports such a download as finished), so the file must be
// as long as the server said. A body sent compressed has another length
// than the file: the server's length is then no measure.
std::optional<std::string> missingPart(WebKitDownload* download, const std::string& path) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 expected = response ? webkit_uri_response_get_content_length(response) : 0;
  if (expected == 0) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "stat " + path + ": " + g_strerror(errno);
  const auto written = static_cast<guint64>(st.st_size);
  if (written >= expected) return std::nullopt;
  return "the transfer ended after " + std::to_string(written) + " of " + std::to_string(expected) +
         " bytes";
}

class Downloads;

// One download, from the engine's start to its end.
struct Transfer {
  Downloads* owner;
  WebKitDownload* download;       // one reference, owned here
  WebKitWebView* view = nullptr;  // the view that started it, while it lives
  gulong viewHandler = 0;
  std::string notificationId;
  std::string url;
  std::string name;  // the safe suggested name
  std::string folder;
  std::string target;   // the final path kept free for it while it runs
  std::string partial;  // the file the engine writes
  bool failed = false;  // the failure is logged and shown
  bool ended = false;   // the engine is done with it

  Transfer(Downloads* downloads, WebKitDownload* started, std::string id);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

class Downloads {
 public:
  Downloads(WebKitWebContext* session, std::shared_ptr<DesktopNotifier> notifier);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  void start(WebKitDownload* download);

 private:
  static gboolean onDecideDestination(WebKitDownload*, const char* suggested, gpointer transfer);
  static void onCreatedDestination(WebKitDownload*, const char* uri, gpointer transfer);
  static gboolean onFailed(WebKitDownload*, GError* error, gpointer transfer);
  static void onFinished(WebKitDownload*, gpointer transfer);
  static void onViewDestroyed(GtkWidget*, gpointer transfer);

  void decide(Transfer& transfer, const std::string& suggested);
  void place(Transfer& transfer);
  void fail(Transfer& transfer, const std::string& reason);
  void cancelForClosedView(Transfer& transfer);
  void removePartial(Transfer& transfer);
  std::optional<std::string> freeName(const std::string& folder, const std::string& name) const;
  void notifySaved(const Transfer& transfer);
  void forgetEnded();

  WebKitWebContext* session_;  // which owns this
  std::shared_ptr<DesktopNotifier> notifier_;
  // The files saved in this run: the only ones the open action opens, since
  // any program on the session bus can ask for the action.
  std::shared_ptr<std::set<std::string>> saved_ = std::make_shared<std::set<std::string>>();
  std::set<std::string> reserved_;  // the targets of the downloads that run
  std::list<std::unique_ptr<Transfer>> transfers_;
  unsigned forgetSource_ = 0;
  int started_ = 0;
};

Transfer::Transfer(Downloads* downloads, WebKitDownload* started, std::string id)
    : owner(downloads),
      download(WEBKIT_DOWNLOAD(g_object_ref(started))),
      notificationId(std::move(id)) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  url = uri ? uri : "";
}

Transfer::~Transfer() {
  if (view) g_signal_handler_disconnect(view, viewHandler);
  g_signal_handlers_disconnect_by_data(download, this);
  g_object_unref(download);
}

Downloads::Downloads(WebKitWebContext* session, std::shared_ptr<DesktopNotifier> notifier)
    : session_(session), notifier_(std::move(notifier)) {
  if (!notifier_) return;
  notifier_->addAction(kOpenAction, [saved = saved_](const std::string& path, const std::string&) {
    if (saved->contains(path))
      openWithSystem(path);
    else
      writeLog("ERROR: Refused to open [" + validUtf8(path) + "]");
  });
}

Downloads::~Downloads() {
  if (forgetSource_) g_source_remove(forgetSource_);
}

void Downloads::start(WebKitDownload* download) {
  // A drive-by download of a page elsewhere ends here, before any file.
  if (!UserGestures::of(session_).allowDownload(download)) {
    webkit_download_cancel(download);
    return;
  }
  auto& transfer = *transfers_.emplace_back(
      std::make_unique<Transfer>(this, download, "download-" + std::to_string(++started_)));
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), &transfer);
  g_signal_connect(download, "created-destination", G_CALLBACK(onCreatedDestination), &transfer);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), &transfer);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), &transfer);
  // The client ends once its window has gone; a download still running
  // then would leave its partial file behind.
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    transfer.view = view;
    transfer.viewHandler =
        g_signal_connect(view, "destroy", G_CALLBACK(onViewDestroyed), &transfer);
  }
}

gboolean Downloads::onDecideDestination(WebKitDownload*, const char* suggested, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  transfer.owner->decide(transfer, suggested ? suggested : "");
  // Always decided here: the engine's own choice would be the suggested
  // name as it is, and it deletes a file of that name that is in its way.
  return TRUE;
}

void Downloads::onCreatedDestination(WebKitDownload*, const char* uri, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  if (gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr) {
    transfer.partial = path;
    g_free(path);
  }
}

gboolean Downloads::onFailed(WebKitDownload*, GError* error, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  if (!transfer.failed) transfer.owner->fail(transfer, error ? error->message : "unknown error");
  transfer.owner->removePartial(transfer);
  return FALSE;
}

// Comes after "failed" as well.
void Downloads::onFinished(WebKitDownload*, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  Downloads& self = *transfer.owner;
  // Its own reservation ends first: a file that took the name meanwhile
  // is what place() looks for.
  self.reserved_.erase(transfer.target);
  if (!transfer.failed) self.place(transfer);
  transfer.ended = true;
  // The engine is still inside its signal; the transfer goes once it is back.
  if (!self.forgetSource_)
    self.forgetSource_ = g_idle_add(
        [](gpointer downloads) -> gboolean {
          static_cast<Downloads*>(downloads)->forgetEnded();
          return G_SOURCE_REMOVE;
        },
        &self);
}

void Downloads::onViewDestroyed(GtkWidget*, gpointer data) {
  auto& transfer = *static_cast<Transfer*>(data);
  g_signal_handler_disconnect(transfer.view, transfer.viewHandler);
  transfer.view = nullptr;
  if (!transfer.ended) transfer.owner->cancelForClosedView(transfer);
}

void Downloads::forgetEnded() {
  forgetSource_ = 0;
  transfers_.remove_if([](const std::unique_ptr<Transfer>& transfer) { return transfer->ended; });
}

void Downloads::decide(Transfer& transfer, const std::string& suggested) {
  transfer.name = safeDownloadName(suggested);
  transfer.folder = userDownloadFolder();
  auto refuse = [&](const std::string& reason) {
    fail(transfer, reason);
    webkit_download_cancel(transfer.download);
  };
  if (Status made = makeDownloadFolder(transfer.folder); !made) return refuse(made.message());
  const std::optional<std::string> chosen = freeName(transfer.folder, transfer.name);
  if (!chosen) return refuse("no free name for " + transfer.name + " in " + transfer.folder);
  std::string partial;
  do partial = transfer.folder + "/" + partialDownloadName(*chosen, randomTag());
  while (nameIsHeld(partial));
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* uri = g_filename_to_uri(partial.c_str(), nullptr, &error);
  if (!uri) return refuse(error->message);

  transfer.target = transfer.folder + "/" + *chosen;
  transfer.partial = partial;
  reserved_.insert(transfer.target);
  webkit_download_set_allow_overwrite(transfer.download, FALSE);
  webkit_download_set_destination(transfer.download, uri);
  writeLog("Download of [" + loggedUrl(transfer.url) + "] to [" + transfer.target + "]");
}

// The complete file takes its final name, or the next free one when a file
// of that name appeared while it ran.
void Downloads::place(Transfer& transfer) {
  if (const std::optional<std::string> missing = missingPart(transfer.download, transfer.partial)) {
    fail(transfer, *missing);
    removePartial(transfer);
    return;
  }
  std::string target = transfer.target;
  for (int attempt = 0; attempt < kMaxPlacingTries; ++attempt) {
    const Status moved = renameWithoutReplacing(transfer.partial, target);
    if (moved) {
      transfer.target = target;
      saved_->insert(target);
      writeLog("Downloaded [" + target + "]");
      notifySaved(transfer);
      return;
    }
    std::optional<std::string> next;
    if (moved.failure().code == EEXIST) next = freeName(transfer.folder, transfer.name);
    if (!next) {
      fail(transfer, moved.message());
      removePartial(transfer);
      return;
    }
    target = transfer.folder + "/" + *next;
  }
  fail(transfer, "no free name for " + transfer.name + " in " + transfer.folder);
  removePartial(transfer);
}

void Downloads::fail(Transfer& transfer, const std::string& reason) {
  transfer.failed = true;
  writeLog("ERROR: Download of [" + loggedUrl(transfer.url) + "] failed: " + reason);
  if (!notifier_) return;
  DesktopNotification shown;
  shown.title = "Download failed";
  shown.body = (transfer.name.empty() ? loggedUrl(transfer.url) : transfer.name) + ": " + reason;
  notifier_->send(transfer.notificationId, shown);
}

void Downloads::cancelForClosedView(Transfer& transfer) {
  if (!transfer.failed) {
    transfer.failed = true;
    writeLog("ERROR: Download of [" + loggedUrl(transfer.url) + "] failed: the window was closed");
  }
  webkit_download_cancel(transfer.download);
  removePartial(transfer);
  reserved_.erase(transfer.target);
}

void Downloads::removePartial(Transfer& transfer) {
  if (transfer.partial.empty()) return;
  if (::unlink(transfer.partial.c_str()) != 0 && errno != ENOENT)
    writeLog("ERROR: Failed deletion of [" + transfer.partial + "]");
}

std::optional<std::string> Downloads::freeName(const std::string& folder,
                                               const std::string& name) const {
  return firstFreeDownloadName(name, [&](const std::string& candidate) {
    const std::string path = folder + "/" + candidate;
    return reserved_.contains(path) || nameIsHeld(path);
  });
}

void Downloads::notifySaved(const Transfer& transfer) {
  if (!notifier_) return;
  DesktopNotification shown;
  shown.title = "Downloaded " + fileNameOf(transfer.target);
  shown.body = transfer.target;
  shown.defaultAction = kOpenAction;
  shown.defaultTarget = transfer.target;
  shown.buttons.push_back({"Open", kOpenAction, transfer.target});
  notifier_->send(transfer.notificationId, shown);
}

// Only answers with content: a 204 or 205 leaves the page as it is, and
// an error page the engine cannot show is no file of the user's.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(answer)) return FALSE;
  const guint status =
      webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(answer));
  if (status < 200 || status >= 300 || status == 204 || status == 205) return FALSE;
  webkit_policy_decision_download(decision);
  return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer downloads) {
  static_cast<Downloads*>(downloads)->start(download);
}

}  // namespace

std::string userDownloadFolder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder =
      special && *special ? std::string(special) : std::string(g_get_home_dir()) + "/Downloads";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

Status makeDownloadFolder(const std::string& folder) {
  if (isDirectory(folder)) return {};
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return failFromErrno("mkdir " + folder);
  return {};
}

void attachDownloads(WebKitWebContext* session, std::shared_ptr<DesktopNotifier> notifier) {
  auto* downloads = new Downloads(session, std::move(notifier));
  g_object_set_data_full(G_OBJECT(session), "velomark-downloads", downloads,
                         [](gpointer data) { delete static_cast<Downloads*>(data); });
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), downloads);
}

void downloadResponsesNotShown(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
}

}  // namespace vm
