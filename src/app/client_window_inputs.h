// Wires the client's subsystems to the main window: the application URL
// decision with the proxy it applies, the proxy dialog, and the web view's
// proxy and trust settings.
#pragma once

#include "app/main_window.h"
#include "net/pac.h"
#include "net/pac_evaluation.h"

namespace vm {

struct ProcessState;

// The PAC steps of the client: boxes and PAC files through the state, the
// evaluation in a hidden view that makeView makes, and, when it makes none,
// the early end: the process ends at once, without a box, and no server is
// probed after it.
PacContext clientPacContext(ProcessState& state, HiddenViewMaker makeView = WebView::createHidden);

// Everything runMainWindow needs for the real client. state (and its
// dialogs) must outlive the window.
MainWindowInputs clientMainWindowInputs(ProcessState& state);

}  // namespace vm
