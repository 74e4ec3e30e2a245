// The page's own file inputs (<input type=file>) open the client's
// open-file chooser, with its mends (the path entry realized before a typed
// path, no completion popup) and its close handling (a close request of the
// window it shuts out cancels it and then reaches that window), instead of
// the engine's chooser, which has neither.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/dialogs.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vm {

// The types an input's accept attribute names, read as the engine reads
// them: comma-separated, trimmed, in lower case; a MIME type holds a '/',
// an extension begins with '.'; anything else names nothing.
struct AcceptTypes {
  std::vector<std::string> mimeTypes;   // "image/png", "text/*"
  std::vector<std::string> extensions;  // ".txt"
  bool operator==(const AcceptTypes&) const = default;
};
AcceptTypes parseAcceptAttribute(std::string_view accept);

// The chooser's filters: the accepted types first, named by them, then
// every file; only every file when the input names no type.
std::vector<FileFilter> pageFileFilters(const AcceptTypes& accepted);

// From now on the file inputs of the view's pages open the client's
// chooser; the page gets the chosen files, or a cancel.
void chooseFilesWithTheClientsChooser(WebKitWebView* view);

}  // namespace vm
