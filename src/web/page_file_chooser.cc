#include "web/page_file_chooser.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "desktop/gtk_dialogs.h"
#include "os/glib_ptr.h"

namespace vm {
namespace {

// The engine's translation domain: the chooser keeps the engine's title, in
// the user's language.
constexpr const char* kEngineTextDomain = "WebKitGTK-4.1";
constexpr const char* kEveryFile = "All files (*.*)";
// A filter's name lists the types up to this length; the rest is left out.
constexpr std::size_t kLongestFilterName = 120;
// The world of the script below, away from the page's own scripts.
constexpr const char* kWorldName = "velomark-file-input";

// The engine tells the request's MIME types but drops the extensions that
// accept names. The input that opened the chooser has the focus when the
// user clicked it (or its label); its accept attribute, with its
// multiple, comes from here, also through frames of the page's origin
// and shadow roots.
constexpr const char* kFocusedFileInput = R"JS((() => {
  let element = document.activeElement;
  try {
    for (;;) {
      if (element && element.shadowRoot && element.shadowRoot.activeElement)
        element = element.shadowRoot.activeElement;
      else if (element && element.contentDocument && element.contentDocument.activeElement)
        element = element.contentDocument.activeElement;
      else
        break;
    }
  } catch (e) {
    return null;
  }
  if (!element || element.localName !== 'input' || element.type !== 'file') return null;
  return JSON.stringify({accept: element.accept, multiple: element.multiple});
})())JS";

bool isHttpSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimHttpSpaces(std::string_view text) {
  while (!text.empty() && isHttpSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isHttpSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Characters that a GTK filter pattern or the filter list would read as
// more than a letter of the name.
bool isPlainExtension(std::string_view extension) {
  return extension.find_first_of("*?[];") == std::string_view::npos;
}

template <class T>
GObjectPtr<T> takeReference(T* object) {
  g_object_ref(object);
  return GObjectPtr<T>(object);
}

// One file input's request, from the engine's signal until it is answered.
struct PendingChoice {
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitFileChooserRequest> request;
  std::string focusedInput;  // the script's answer: JSON text, or empty
};

std::vector<std::string> engineMimeTypes(WebKitFileChooserRequest* request) {
  std::vector<std::string> types;
  if (const gchar* const* list = webkit_file_chooser_request_get_mime_types(request))
    for (; *list; ++list) types.emplace_back(*list);
  return types;
}

// The types of the input that opened the chooser: its accept attribute when
// the focused input is that input (same MIME types, same multiple);
// otherwise the MIME types that the engine tells.
AcceptTypes acceptedTypes(const PendingChoice& choice) {
  AcceptTypes fromEngine{engineMimeTypes(choice.request.get()), {}};
  const auto input = nlohmann::json::parse(choice.focusedInput, nullptr, false);
  if (!input.is_object()) return fromEngine;
  const auto accept = input.find("accept");
  const auto multiple = input.find("multiple");
  const bool engineMultiple = webkit_file_chooser_request_get_select_multiple(choice.request.get());
  if (accept == input.end() || !accept->is_string() || multiple == input.end() ||
      *multiple != engineMultiple)
    return fromEngine;
  AcceptTypes fromInput = parseAcceptAttribute(accept->get_ref<const std::string&>());
  auto sorted = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  return sorted(fromInput.mimeTypes) == sorted(fromEngine.mimeTypes) ? fromInput : fromEngine;
}

void answer(WebKitFileChooserRequest* request, const std::vector<std::string>& paths) {
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  std::vector<const gchar*> list;
  for (const std::string& path : paths) list.push_back(path.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, list.data());
}

// Runs from the main loop, where the chooser's own loop may run as the
// client's other dialogs do, rather than inside the engine's signal.
gboolean showChooser(gpointer data) {
  std::unique_ptr<PendingChoice> choice(static_cast<PendingChoice*>(data));
  WebKitFileChooserRequest* request = choice->request.get();
  GtkWidget* view = GTK_WIDGET(choice->view.get());
  // A window on its way out (hidden as the run ends) asks nothing more.
  if (!gtk_widget_get_mapped(view)) {
    webkit_file_chooser_request_cancel(request);
    return G_SOURCE_REMOVE;
  }
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  const char* title = g_dgettext(kEngineTextDomain, multiple ? "Select Files" : "Select File");
  answer(request, chooseFilesToOpen(title, pageFileFilters(acceptedTypes(*choice)), multiple));
  return G_SOURCE_REMOVE;
}

void onFocusedInput(GObject* view, GAsyncResult* result, gpointer data) {
  auto* choice = static_cast<PendingChoice*>(data);
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      choice->focusedInput = text;
      g_free(text);
    }
    g_object_unref(value);
  }
  g_idle_add(showChooser, choice);
}

gboolean onRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  auto* choice = new PendingChoice{takeReference(view), takeReference(request), {}};
  webkit_web_view_evaluate_javascript(view, kFocusedFileInput, -1, kWorldName, nullptr, nullptr,
                                      onFocusedInput, choice);
  return TRUE;
}

}  // namespace

AcceptTypes parseAcceptAttribute(std::string_view accept) {
  AcceptTypes types;
  std::size_t start = 0;
  while (start <= accept.size()) {
    std::size_t comma = accept.find(',', start);
    if (comma == std::string_view::npos) comma = accept.size();
    const std::string type = lowerAscii(trimHttpSpaces(accept.substr(start, comma - start)));
    if (type.size() > 1 && type.front() == '.')
      types.extensions.push_back(type);
    else if (!type.empty() && type.front() != '.' && type.find('/') != std::string::npos)
      types.mimeTypes.push_back(type);
    start = comma + 1;
  }
  return types;
}

std::vector<FileFilter> pageFileFilters(const AcceptTypes& accepted) {
  FileFilter filter;
  std::vector<std::string> names;
  for (const std::string& extension : accepted.extensions) {
    if (!isPlainExtension(extension)) continue;
    filter.patterns += (filter.patterns.empty() ? "*" : ";*") + extension;
    names.push_back(extension);
  }
  filter.mimeTypes = accepted.mimeTypes;
  names.insert(names.begin(), accepted.mimeTypes.begin(), accepted.mimeTypes.end());
  for (const std::string& name : names) {
    const std::string separator = filter.description.empty() ? "" : ", ";
    if (filter.description.size() + separator.size() + name.size() > kLongestFilterName) {
      filter.description += separator + "…";
      break;
    }
    filter.description += separator + name;
  }
  std::vector<FileFilter> filters;
  if (!names.empty()) filters.push_back(std::move(filter));
  filters.push_back({kEveryFile, "*.*"});
  return filters;
}

void chooseFilesWithTheClientsChooser(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(onRunFileChooser), nullptr);
}

}  // namespace vm
