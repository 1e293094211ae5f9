// The built orva binary in a real terminal (tmux): open the app, chat, approve a held change,
// quit while a worker is still blocked on the instance, and find the terminal restored.
//
// tmux draws asynchronously, so the test polls capture-pane until the text it waits for is on
// screen (bounded); nothing here waits a fixed time.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_instance.h"
#include "support/process.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using json::parse;

std::string one_line(const std::string& text) { return json::write_plain(parse(text)); }

class TmuxApp : public ::testing::Test {
 protected:
  FakeInstance fake;
  Runner runner;
  TempDir dir;
  std::string socket = "orva-app-e2e-" + std::to_string(::getpid());

  void SetUp() override {
    if (run_process({"sh", "-c", "command -v tmux"}).status != 0) GTEST_SKIP() << "no tmux";
  }
  void TearDown() override { run_process({"tmux", "-L", socket, "kill-server"}); }

  ProcessResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket});
    return run_process(args);
  }
  std::string pane() { return tmux({"capture-pane", "-p", "-t", "app"}).out; }
  // Polls the pane until `text` shows (true) or about 10 s pass (false).
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys", "-t", "app"};
    args.insert(args.end(), k.begin(), k.end());
    tmux(args);
  }
};

TEST_F(TmuxApp, OpenChatApproveAndQuitWithAWorkerBlocked) {
  const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
  const std::string bin = std::string(bin_dir != nullptr ? bin_dir : ORVA_BINARY_DIR) + "/orva";
  ASSERT_TRUE(std::filesystem::exists(bin)) << bin;

  fake.on("GET", "/api/me", parse(R"({"username": "ada"})"));
  fake.on("GET", "/api/agents/chat",
          parse(R"({"agents": [{"key": "copilot", "name": "Copilot", "about": "IT"}]})"));
  fake.on("GET", "/api/me/chats", parse(R"({"chats": []})"));
  fake.on(
      "GET", "/api/me/needs",
      parse(
          R"({"items": [{"id": "approval:ap1", "kind": "approval", "approval": {"id": "ap1"}}]})"));
  fake.on("POST", "/api/agents/copilot/playground/stream",
          sse_reply({"event: done", "data: " + one_line(R"({"turn": {"waiting":
                       {"run_id": "r1", "kind": "approval", "ref": "ap1"}}})"),
                     ""}));
  fake.on("GET", "/api/approvals/ap1", parse(R"({"id": "ap1", "summary": "Close INC1"})"));
  fake.on("POST", "/api/approvals/ap1/approve", parse("{}"));
  // The resumed run answers late: its worker is still blocked when the person quits.
  Reply late = json_reply(parse(R"({"status": "completed", "answer": "late"})"));
  late.delay_ms = 3000;
  fake.on("POST", "/api/runs/r1/resume", late);

  runner.use_instance(fake.url());
  std::string env = "env -i PATH=/usr/bin:/bin TERM=xterm-256color";
  for (const auto& [k, v] : runner.base_env())
    if (k != "PATH") env += " " + k + "='" + v + "'";
  const std::string before = (dir.path() / "before").string();
  const std::string after = (dir.path() / "after").string();
  const std::string script = "stty -g > '" + before + "'; " + env + " '" + bin +
                             "'; echo \"EXITED $?\"; stty -g > '" + after + "'; exec sleep 60";
  ASSERT_EQ(
      tmux({"new-session", "-d", "-s", "app", "-x", "120", "-y", "36", "sh", "-c", script}).status,
      0);
  ASSERT_TRUE(wait_for("Ask Copilot")) << pane();
  EXPECT_NE(pane().find("Needs you: 1"), std::string::npos) << pane();
  keys({"-l", "close INC1"});
  keys({"Enter"});
  ASSERT_TRUE(wait_for("Approve this change?")) << pane();
  // The card's Approve button has the focus.
  keys({"Enter"});
  ASSERT_TRUE(wait_for("Approved.")) << pane();
  // The decision is sent by the turn's worker once the card is answered.
  for (int i = 0; i < 400 && fake.requests_to("POST", "/api/approvals/ap1/approve").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(fake.requests_to("POST", "/api/approvals/ap1/approve").size(), 1u);

  const auto quit_at = std::chrono::steady_clock::now();
  keys({"C-q"});
  ASSERT_TRUE(wait_for("EXITED 0")) << pane();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - quit_at).count();
  std::printf("quit took %.2f s with the resume worker still blocked\n", took);
  // The blocked worker's answer comes 3 s after the approval: the app did not wait for it.
  EXPECT_LT(took, 2.5);
  EXPECT_TRUE(std::filesystem::exists(after));
  for (int i = 0; i < 200 && read_file(after).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(read_file(before), read_file(after));            // the terminal's modes are restored
  EXPECT_EQ(pane().find("Ask Copilot"), std::string::npos);  // off the alternate screen
}

}  // namespace
}  // namespace vantrel::testing
