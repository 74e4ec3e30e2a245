#include "web/bridge_calls.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace vm {
namespace {

using Lines = std::vector<std::string>;

// Everything that reaches the page or the log, in the order it happened.
struct Record : LogSink {
  Lines lines;
  void write(std::string_view text) override { lines.push_back("log " + std::string(text)); }
  Lines take() { return std::exchange(lines, {}); }
};

class RecordingReply : public BridgeReply {
 public:
  RecordingReply(Record& record, std::string tag) : record_(record), tag_(std::move(tag)) {}
  void answer(const std::optional<std::string>& answer) override {
    record_.lines.push_back(tag_ + " = " + answer.value_or("undefined"));
  }
  void fail(const std::string& message) override {
    record_.lines.push_back(tag_ + " ! " + message);
  }

 private:
  Record& record_;
  std::string tag_;
};

// One view's calls: a page that may use the bridge unless told otherwise,
// and a main loop that is run by hand (runLoop).
class BridgeCallsTest : public ::testing::Test {
 protected:
  std::unique_ptr<BridgeReply> reply(const std::string& tag) {
    return std::make_unique<RecordingReply>(record, tag);
  }
  BridgeCalls::Page page(bool& runAsked) {
    return {[this] { return pageIsTheApplications; }, [] { return std::string("https://app.test/"); },
            [this] { record.lines.push_back("names sent"); }, [&runAsked] { runAsked = true; }};
  }
  // A new page that asks for its secret.
  std::string newPage(BridgeCalls& view) {
    view.pageReplaced();
    std::string secret;
    struct Keep : BridgeReply {
      std::string& secret;
      explicit Keep(std::string& s) : secret(s) {}
      void answer(const std::optional<std::string>& answer) override { secret = answer.value_or(""); }
      void fail(const std::string&) override {}
    };
    view.hello(std::make_unique<Keep>(secret));
    return secret;
  }
  void call(const std::string& name, const std::string& args = "[]") {
    calls.call(secret + " " + name + " " + args, reply(name + args));
  }
  // Runs what the calls asked the main loop for, until they ask no more.
  void runLoop() {
    while (std::exchange(runAsked, false)) calls.runWaiting();
  }
  // A handler that answers with the arguments it was given.
  void bindEcho(const std::string& name, const std::string& lane = {}) {
    calls.bind(name, {[this, name](const std::string& args) {
                        record.lines.push_back("ran " + name + args);
                        return std::optional<std::string>(args);
                      },
                      nullptr, lane});
  }
  // A handler whose answers wait in answers until the test gives them.
  void bindLater(const std::string& name, const std::string& lane) {
    calls.bind(name, {nullptr,
                      [this, name](std::string args, BridgeCalls::LaterAnswer answer) {
                        record.lines.push_back("ran " + name + args);
                        answers.emplace_back(std::move(answer));
                      },
                      lane});
  }

  Record record;
  LogSinkScope logScope{record};
  bool pageIsTheApplications = true;
  bool runAsked = false;
  std::vector<BridgeCalls::LaterAnswer> answers;
  BridgeCalls calls{page(runAsked)};
  std::string secret = newPage(calls);
};

TEST_F(BridgeCallsTest, TheSecretGoesOncePerPageAndOnlyToTheApplicationsPage) {
  EXPECT_EQ(secret.size(), 48u);
  calls.hello(reply("again"));
  EXPECT_EQ(record.take(), (Lines{"again = undefined"}));

  const std::string old = secret;
  secret = newPage(calls);
  EXPECT_EQ(secret.size(), 48u);
  EXPECT_NE(secret, old);

  pageIsTheApplications = false;
  calls.pageReplaced();
  calls.hello(reply("elsewhere"));
  EXPECT_EQ(record.take(), (Lines{"elsewhere = undefined"}));
}

TEST_F(BridgeCallsTest, CallsWithoutTheSecretAreRefusedAndLogged) {
  bindEcho("getSetting");
  const std::string old = secret;
  secret = newPage(calls);
  const struct {
    std::string message;
    std::string logged;
  } cases[] = {
      {"wrong getSetting []", "getSetting"},
      {old + " getSetting []", "getSetting"},  // the page before this one
      {" getSetting []", "getSetting"},
      {secret + " getSetting", ""},  // no arguments
      {secret + "  []", ""},         // no name
      {secret, ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    calls.call(c.message, reply("call"));
    EXPECT_EQ(record.take(), (Lines{"log ERROR: Refused bridge call [" + c.logged +
                                        "] from [https://app.test/]",
                                    "call ! Bridge call refused"}))
        << c.message;
  }
  // Nor does the secret help a page that is not the application's.
  pageIsTheApplications = false;
  call("getSetting");
  EXPECT_EQ(record.take(), (Lines{"log ERROR: Refused bridge call [getSetting] from [https://app.test/]",
                                  "getSetting[] ! Bridge call refused"}));
}

TEST_F(BridgeCallsTest, OtherMessagesAreRefusedWithWhatTheDocumentNamedFitForOneLogLine) {
  bindEcho("attach");
  calls.part(secret, [] { return std::optional<std::string>("[\"lost"); }, std::nullopt,
             reply("part"));
  calls.refuse(std::string("openB64File"), std::string("https://elsewhere.test/\n"), reply("m"));
  calls.refuse(std::nullopt, std::nullopt, reply("m"));
  // The parts before a refused message are not the next call's.
  call("attach");
  EXPECT_EQ(record.take(),
            (Lines{"part = undefined",
                   "log ERROR: Refused bridge call [openB64File] from [https://elsewhere.test/?]",
                   "m ! Bridge call refused",
                   "log ERROR: Refused bridge call [] from [https://app.test/]",
                   "m ! Bridge call refused", "ran attach[]", "names sent", "attach[] = []"}));
}

TEST_F(BridgeCallsTest, PartsAreTheStartOfTheNextCallsArguments) {
  bindEcho("attach");
  auto text = [](std::string t) { return [t] { return std::optional<std::string>(t); }; };
  calls.part(secret, text("[\"ab"), 9.0, reply("part"));
  calls.part(secret, text("cd"), std::nullopt, reply("part"));
  calls.call(secret + " attach ef\"]", reply("attach"));
  EXPECT_EQ(record.take(), (Lines{"part = undefined", "part = undefined", "ran attach[\"abcdef\"]",
                                  "names sent", "attach = [\"abcdef\"]"}));

  // A refused part drops the parts before it and is not even read.
  calls.part(secret, text("[\"lost"), 1e12, reply("part"));
  bool read = false;
  calls.part(std::string("wrong"), [&read] { read = true; return std::optional<std::string>("x"); },
             std::nullopt, reply("part"));
  EXPECT_FALSE(read);
  calls.call(secret + " attach []", reply("attach"));
  EXPECT_EQ(record.take(), (Lines{"part = undefined",
                                  "log ERROR: Refused bridge call part from [https://app.test/]",
                                  "part ! Bridge call refused", "ran attach[]", "names sent",
                                  "attach = []"}));

  // A new page starts without the old page's parts.
  calls.part(secret, text("[\"old"), std::nullopt, reply("part"));
  secret = newPage(calls);
  call("attach");
  EXPECT_EQ(record.take(), (Lines{"part = undefined", "ran attach[]", "names sent", "attach[] = []"}));
}

// A later answer holds its own lane only; the calls of other lanes run, and
// the calls of the lane run in their order once it is given.
TEST_F(BridgeCallsTest, CallsOfOneLaneWaitForItsLaterAnswers) {
  bindLater("sendMail", "mail");
  bindEcho("getAddresses", "mail");
  bindEcho("getSetting");
  call("sendMail", "[1]");
  call("getAddresses");
  call("sendMail", "[2]");
  call("getSetting");
  EXPECT_TRUE(calls.pending());
  EXPECT_EQ(record.take(), (Lines{"ran sendMail[1]", "ran getSetting[]", "names sent",
                                  "getSetting[] = []"}));
  answers[0].give(std::string("\"sent\""));
  runLoop();
  EXPECT_EQ(record.take(), (Lines{"names sent", "sendMail[1] = \"sent\"", "ran getAddresses[]",
                                  "names sent", "getAddresses[] = []", "ran sendMail[2]"}));
  answers[1].reject("No server");
  EXPECT_EQ(record.take(), (Lines{"sendMail[2] ! No server"}));
  EXPECT_FALSE(calls.pending());

  // An answer dropped ungiven resolves with undefined; given twice, once.
  call("sendMail", "[3]");
  answers.back().give(std::string("1"));
  answers.back().give(std::string("2"));
  answers.pop_back();
  call("sendMail", "[4]");
  answers.pop_back();
  EXPECT_EQ(record.take(), (Lines{"ran sendMail[3]", "names sent", "sendMail[3] = 1",
                                  "ran sendMail[4]", "names sent", "sendMail[4] = undefined"}));
}

TEST_F(BridgeCallsTest, AHoldOfAnotherViewKeepsTheCallsWaitingInTheirOrder) {
  bindEcho("a");
  bindEcho("b", "mail");
  {
    // A view's own hold does not hold its own calls.
    BridgeCalls::CallHold own = calls.holdCallsOfOthers();
    call("a", "[0]");
    EXPECT_EQ(record.take(), (Lines{"ran a[0]", "names sent", "a[0] = [0]"}));
  }
  bool otherRunAsked = false;
  BridgeCalls other{page(otherRunAsked)};
  {
    BridgeCalls::CallHold hold = other.holdCallsOfOthers();
    call("a", "[1]");
    call("b");
    call("a", "[2]");
    EXPECT_EQ(record.take(), Lines{});
    EXPECT_TRUE(calls.pending());
  }
  EXPECT_TRUE(runAsked);
  runLoop();
  EXPECT_EQ(record.take(), (Lines{"ran a[1]", "names sent", "a[1] = [1]", "ran b[]", "names sent",
                                  "b[] = []", "ran a[2]", "names sent", "a[2] = [2]"}));
  EXPECT_FALSE(otherRunAsked);
}

// A handler may run a nested main loop (a dialog, a probe), in which the page
// calls again: that call waits until the running one has been answered.
TEST_F(BridgeCallsTest, ACallThatArrivesWhileAHandlerRunsWaitsForIt) {
  bindEcho("inner");
  calls.bind("outer", {[this](const std::string&) {
                         call("inner");
                         record.lines.push_back("outer done");
                         return std::optional<std::string>("1");
                       },
                       nullptr, ""});
  call("outer");
  EXPECT_EQ(record.take(), (Lines{"outer done", "names sent", "outer[] = 1", "ran inner[]",
                                  "names sent", "inner[] = []"}));
}

TEST_F(BridgeCallsTest, AReplacedPagesWaitingCallsAreRefusedAndItsAnswersStillHoldTheLane) {
  bindLater("sendMail", "mail");
  bindEcho("getSetting");
  call("sendMail", "[1]");
  call("sendMail", "[2]");
  bool otherRunAsked = false;
  BridgeCalls other{page(otherRunAsked)};
  BridgeCalls::CallHold hold = other.holdCallsOfOthers();
  call("getSetting");
  secret = newPage(calls);
  EXPECT_EQ(record.take(), (Lines{"ran sendMail[1]", "sendMail[2] ! The page was replaced",
                                  "getSetting[] ! The page was replaced"}));
  call("sendMail", "[3]");
  { auto released = std::move(hold); }
  runLoop();
  EXPECT_EQ(record.take(), Lines{});  // the old page's message is still on its way
  answers[0].give(std::nullopt);
  runLoop();
  EXPECT_EQ(record.take(), (Lines{"names sent", "sendMail[1] = undefined", "ran sendMail[3]"}));
}

TEST_F(BridgeCallsTest, AtTheEndNewCallsAreRefusedAndWaitingOnesRunOrAreRefused) {
  bindLater("sendMail", "mail");
  bindEcho("getAddresses", "mail");
  call("sendMail", "[1]");
  call("getAddresses", "[1]");
  calls.end(false);
  call("getAddresses", "[2]");
  answers[0].give(std::nullopt);
  runLoop();
  EXPECT_EQ(record.take(), (Lines{"ran sendMail[1]", "getAddresses[2] ! The application is closing",
                                  "names sent", "sendMail[1] = undefined", "ran getAddresses[1]",
                                  "names sent", "getAddresses[1] = [1]"}));

  call("sendMail", "[2]");
  call("getAddresses", "[3]");
  EXPECT_EQ(record.take(), (Lines{"sendMail[2] ! The application is closing",
                                  "getAddresses[3] ! The application is closing"}));
}

TEST_F(BridgeCallsTest, EndingRefusesWaitingCallsAndOpenAnswersAndLaterGivingDoesNothing) {
  bindLater("sendMail", "mail");
  bindEcho("getAddresses", "mail");
  call("sendMail", "[1]");
  call("getAddresses");
  calls.end(true);
  EXPECT_EQ(record.take(), (Lines{"ran sendMail[1]", "getAddresses[] ! The application is closing"}));
  EXPECT_TRUE(calls.pending());

  calls.endAll();
  answers[0].give(std::string("1"));
  EXPECT_EQ(record.take(), (Lines{"sendMail[1] ! The application is closing"}));
}

}  // namespace
}  // namespace vm
