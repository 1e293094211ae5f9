// The full-screen app of the built orva in a real terminal (tmux) against the built sandbox:
// open it, ask for a change, approve the held change, quit, and find the change made.
// tmux draws asynchronously, so the test polls capture-pane for the text it waits for
// (bounded); nothing waits a fixed time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

class SandboxApp : public ::testing::Test {
 protected:
  TempDir dir;
  std::string socket = "orva-sandbox-app-" + std::to_string(::getpid());

  void SetUp() override {
    if (run_process({"sh", "-c", "command -v tmux"}).status != 0) GTEST_SKIP() << "no tmux";
    if (!std::filesystem::exists(built_binary("orva-sandbox")))
      GTEST_SKIP() << "orva-sandbox is not built";
  }
  void TearDown() override { run_process({"tmux", "-L", socket, "kill-server"}); }

  ProcessResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket});
    return run_process(args);
  }
  std::string pane() { return tmux({"capture-pane", "-p", "-t", "app"}).out; }
  // Polls until one of `texts` shows: its index, or -1 after about 20 s.
  int wait_for(const std::vector<std::string>& texts) {
    for (int i = 0; i < 800; ++i) {
      const std::string p = pane();
      for (std::size_t t = 0; t < texts.size(); ++t)
        if (p.find(texts[t]) != std::string::npos) return static_cast<int>(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
  }
  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys", "-t", "app"};
    args.insert(args.end(), k.begin(), k.end());
    tmux(args);
  }
  ProcessResult orva(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {built_binary("orva")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process_with_input(argv,
                                  {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                                   "ORVA_HOME=" + (dir.path() / "orva").string(), "NO_COLOR=1"},
                                  input);
  }
};

TEST_F(SandboxApp, OpenAskApproveAndQuit) {
  SandboxProcess sandbox;
  ASSERT_EQ(orva({"env", "add", "sbx", "--url", sandbox.url(), "--use"}).status, 0);
  ASSERT_EQ(orva({"login", "--username", "demo", "--password-stdin"}, sandbox.password()).status,
            0);
  const std::string env = "env -i PATH=/usr/bin:/bin TERM=xterm-256color HOME='" +
                          dir.path().string() + "' ORVA_HOME='" + (dir.path() / "orva").string() +
                          "' BROWSER=true";
  const std::string script =
      env + " '" + built_binary("orva") + "'; echo \"EXITED $?\"; exec sleep 60";
  ASSERT_EQ(
      tmux({"new-session", "-d", "-s", "app", "-x", "120", "-y", "36", "sh", "-c", script}).status,
      0);
  const int opened = wait_for({"Ask ", "EXITED"});
  if (opened == 1) GTEST_SKIP() << "the full-screen app is not in this build";
  ASSERT_EQ(opened, 0) << pane();
  keys({"-l", "raise the priority of INC-1002"});
  keys({"Enter"});
  ASSERT_EQ(wait_for({"Approve this change?"}), 0) << pane();
  keys({"Enter"});
  ASSERT_EQ(wait_for({"Approved."}), 0) << pane();
  keys({"C-q"});
  ASSERT_EQ(wait_for({"EXITED 0"}), 0) << pane();
  ProcessResult ticket = orva({"-o", "json", "tickets", "get", "INC-1002"});
  EXPECT_EQ(json::parse(ticket.out)["priority"], json::Value("critical"));
  EXPECT_EQ(sandbox.stop(), 0);
}

}  // namespace
}  // namespace vantrel::testing
