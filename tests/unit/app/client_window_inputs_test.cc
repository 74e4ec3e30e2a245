#include "app/client_window_inputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/process_state.h"
#include "support/recording_dialogs.h"

namespace vm {
namespace {

// Any box ends the process with 3, so an exit code of 0 shows that none came.
class NoBoxDialogs : public test::RecordingDialogs {
 public:
  void showError(const std::string&) override { ::_exit(3); }
  void showTitledError(const std::string&, const std::string&) override { ::_exit(3); }
  void showInfo(const std::string&) override { ::_exit(3); }
  bool askYesNo(const std::string&) override { ::_exit(3); }
  std::string askText(const std::string&, const std::string&, bool*) override { ::_exit(3); }
};

// The client's PAC steps for a setting naming a good PAC file, with a view
// maker that makes no view; returns only if the run went on.
void resolveWithoutAHiddenView() {
  // Nothing here is written to disk: the process ends without tidying up.
  ProcessState state{Preferences("/nonexistent/"), "/nonexistent/"};
  NoBoxDialogs dialogs;
  state.dialogs = &dialogs;
  PacContext pac =
      clientPacContext(state, [](const WebViewOptions&) { return std::unique_ptr<WebView>(); });
  resolvePacReference(pac, "pac:file://" VELOMARK_TEST_DATA "/pac/proxy.pac",
                      "https://127.0.0.1/pc/");
}

TEST(ClientPacDeathTest, AHiddenViewThatCannotBeMadeEndsTheProcessAtOnceWith0AndNoBox) {
  // The child runs the test again rather than a fork of this process, whose
  // GLib threads may hold locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        resolveWithoutAHiddenView();
        std::exit(1);  // the proxy and the probes of the servers would follow
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vm
