// Opening the app from the entry: orva with no command at a terminal, with and without a
// stored credential, and a credential the instance refuses.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/app/orva_app.h"
#include "cli/app/run.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "tui/term.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {
namespace {

using json::parse;
using testing::FakeInstance;
using testing::Runner;
using testing::RunOptions;

// Runs the orva entry against a fake server and a memory terminal, then checks the exit status,
// the streams and whether the app was opened. SetUp answers the four GET routes and installs hooks
// that stand in for the terminal, the app's loop and the end of the process. Runner then takes the
// arguments through the entry, and the drive hook notes that it ran and who is signed in before it
// quits the app. The hooks are shared by address, so they are set before a run and cleared in
// TearDown while the fixture still lives.
class EntryTest : public ::testing::Test {
 protected:
  FakeInstance fake;
  Runner runner;
  RunHooks hooks;
  bool drove = false;
  // Starts at a value that no run here expects, so a later 0 proves that the end_process hook was
  // called.
  int ended = -1;
  std::string who;

  void SetUp() override {
    fake.on("GET", "/api/me", parse(R"({"username": "ada", "role": "user"})"));
    fake.on("GET", "/api/agents/chat", parse(R"({"agents": [{"key": "copilot"}]})"));
    fake.on("GET", "/api/me/chats", parse(R"({"chats": []})"));
    fake.on("GET", "/api/me/needs", parse(R"({"items": []})"));
    hooks.terminal = [] { return std::make_unique<tui::MemoryTerminal>(tui::TermSize{100, 30}); };
    hooks.drive = [this](OrvaApp& app) {
      drove = true;
      who = app.who();
      // The loop is bounded at 500 turns of 10 ms, so an app that never gets as far as showing
      // fails the test instead of hanging it.
      for (int i = 0; i < 500 && !app.shown(); ++i) app.step_wait(std::chrono::milliseconds(10));
      // Ctrl+Q is the way out; the step after it lets the app act on the key before the hook
      // returns.
      app.dispatch(tui::KeyEvent{tui::Key::character, U'q', tui::CTRL, "", false});
      app.step();
    };
    hooks.end_process = [this](int status) { ended = status; };
    set_run_hooks(&hooks);
  }
  void TearDown() override { set_run_hooks(nullptr); }

  RunOptions at_terminal() {
    RunOptions o;
    o.stdin_tty = o.stdout_tty = true;
    // The token handed to a hidden prompt; runs that already have a credential leave it unread.
    o.hidden_lines = {"tok-new"};
    return o;
  }
};

TEST_F(EntryTest, WithACredentialTheAppOpensAndEndsWithZero) {
  runner.use_instance(fake.url());
  auto r = runner.run({}, at_terminal());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(drove);
  EXPECT_EQ(who, "ada");
  EXPECT_EQ(ended, 0);
}

TEST_F(EntryTest, WithoutACredentialTheSignInRunsFirst) {
  runner.use_instance(fake.url(), "test", std::nullopt);
  auto r = runner.run({}, at_terminal());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Logged in to test"), std::string::npos) << r.err;
  EXPECT_TRUE(drove);
  // The last request to the route has to carry the token just typed, which ties the sign-in to the
  // calls that follow.
  EXPECT_EQ(fake.requests_to("GET", "/api/me").back().header("authorization"), "Bearer tok-new");
}

// The sign-in before the app is a command's like any other: Ctrl-C at its prompt is an
// interruption, not a failure nothing caught.
TEST_F(EntryTest, CtrlCAtTheSignInPromptEndsAsAnInterruption) {
  runner.use_instance(fake.url(), "test", std::nullopt);
  RunOptions o = at_terminal();
  // With no line left to give, the prompt ends by the Ctrl-C and not by a token.
  o.hidden_lines.clear();
  o.ctrl_c_at_hidden_prompt = true;
  auto r = runner.run({}, o);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "API token for test (" + fake.url() + "): orva: interrupted\n");
  EXPECT_FALSE(drove);
}

TEST_F(EntryTest, ARefusedCredentialDoesNotOpenTheApp) {
  runner.use_instance(fake.url());
  // Registered after SetUp's answer for the same route, and has to take its place.
  fake.on("GET", "/api/me", parse(R"({"detail": "expired"})"), 401);
  auto r = runner.run({}, at_terminal());
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(drove);
  // The two ends of the message are fixed, while the reason between them is left open.
  EXPECT_TRUE(r.err.ends_with(". Sign in first: orva login\n")) << r.err;
  EXPECT_TRUE(r.err.starts_with("orva: error: ")) << r.err;
}

TEST_F(EntryTest, NotATerminalPrintsTheHelp) {
  runner.use_instance(fake.url());
  // Without at_terminal() neither stream is marked as a terminal, so the help goes to standard
  // output and the status is 1.
  auto r = runner.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(drove);
  EXPECT_NE(r.out.find("COMMAND"), std::string::npos);
}

TEST_F(EntryTest, ChatWithNoArgumentsAtATerminalOpensTheApp) {
  runner.use_instance(fake.url());
  auto r = runner.run({"chat"}, at_terminal());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(drove);
}

}  // namespace
}  // namespace vantrel::cli::app
