// The full-screen app of the built orva in a real terminal (tmux) against the built sandbox,
// driven as a person would: ask for a change and approve it, or reject it with Right then
// Enter; open a listed session with Down and Enter; search and leave the search with Escape;
// read the footer and the palette. tmux draws asynchronously, so the tests poll capture-pane
// for the text they wait for (bounded); nothing waits a fixed time.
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
  // Signs in to a new sandbox and opens the app in a tmux pane of `width` x `height`: false,
  // with a failure added, when the app ends at once.
  bool open_app(SandboxProcess& sandbox, int width, int height) {
    EXPECT_EQ(orva({"env", "add", "sbx", "--url", sandbox.url(), "--use"}).status, 0);
    EXPECT_EQ(orva({"login", "--username", "demo", "--password-stdin"}, sandbox.password()).status,
              0);
    const std::string env = "env -i PATH=/usr/bin:/bin TERM=xterm-256color HOME='" +
                            dir.path().string() + "' ORVA_HOME='" + (dir.path() / "orva").string() +
                            "' BROWSER=true";
    const std::string script =
        env + " '" + built_binary("orva") + "'; echo \"EXITED $?\"; exec sleep 60";
    EXPECT_EQ(tmux({"new-session", "-d", "-s", "app", "-x", std::to_string(width), "-y",
                    std::to_string(height), "sh", "-c", script})
                  .status,
              0);
    const int opened = wait_for({"Ask ", "EXITED"});
    if (opened == 1) {
      ADD_FAILURE() << "the app ended at once: " << pane();
      return false;
    }
    EXPECT_EQ(opened, 0) << pane();
    return opened == 0;
  }
  // The pane's lines, without their trailing blanks.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string p = pane();
    std::size_t at = 0;
    while (at <= p.size()) {
      std::size_t end = p.find('\n', at);
      if (end == std::string::npos) end = p.size();
      std::string line = p.substr(at, end - at);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
      at = end + 1;
    }
    return out;
  }
  std::size_t count(const std::string& text) {
    const std::string p = pane();
    std::size_t n = 0;
    for (std::size_t at = p.find(text); at != std::string::npos; at = p.find(text, at + 1)) ++n;
    return n;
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
  if (!open_app(sandbox, 120, 36)) return;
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

// Right moves from Approve to Reject, Enter rejects: the sandbox records a rejection and the
// ticket stays as it was. Then a new session, and Down and Enter open the first one again.
TEST_F(SandboxApp, RejectWithRightThenEnterAndReopenTheSession) {
  SandboxProcess sandbox;
  if (!open_app(sandbox, 120, 36)) return;
  keys({"-l", "raise the priority of INC-1002"});
  keys({"Enter"});
  ASSERT_EQ(wait_for({"[Approve]"}), 0) << pane();
  keys({"Right"});
  ASSERT_EQ(wait_for({"[Reject]"}), 0) << pane();
  keys({"Enter"});
  ASSERT_EQ(wait_for({"stays as it was"}), 0) << pane();
  EXPECT_EQ(count("Rejected. Nothing was sent."), 1u) << pane();

  keys({"C-n"});
  ASSERT_EQ(wait_for({"raise the priority of IN\u2026"}), 0) << pane();  // listed, cut
  ASSERT_EQ(count("raise the priority of INC-1002"), 0u) << pane();
  keys({"Down"});
  keys({"Enter"});
  ASSERT_EQ(wait_for({"raise the priority of INC-1002"}), 0) << pane();
  keys({"C-q"});
  ASSERT_EQ(wait_for({"EXITED 0"}), 0) << pane();

  ProcessResult rejected = orva({"-o", "json", "audit", "search", "action=approval.reject"});
  ProcessResult approved = orva({"-o", "json", "audit", "search", "action=approval.approve"});
  ASSERT_EQ(rejected.status, 0) << rejected.err;
  EXPECT_EQ(json::parse(rejected.out)["events"].size(), 1u) << rejected.out;
  EXPECT_EQ(json::parse(approved.out)["events"].size(), 0u) << approved.out;
  ProcessResult ticket = orva({"-o", "json", "tickets", "get", "INC-1002"});
  EXPECT_EQ(json::parse(ticket.out)["priority"], json::Value("medium"));
  EXPECT_EQ(sandbox.stop(), 0);
}

// At 120 columns the footer is the key table's shown keys in order; on 40 rows the palette
// shows its twelve first entries; Escape leaves the search and typing goes to the composer.
TEST_F(SandboxApp, FooterPaletteAndSearch) {
  SandboxProcess sandbox;
  if (!open_app(sandbox, 120, 40)) return;
  ASSERT_EQ(wait_for({" sessions \u00b7 F1 help"}), 0) << pane();
  EXPECT_EQ(lines().at(39), " ^N New  ^K Agent  ^I Needs you  F1 Help  ^Q Quit") << pane();

  keys({"C-p"});
  ASSERT_EQ(wait_for({"leave orva"}), 0) << pane();
  for (const char* entry :
       {"New session", "Switch agent", "Needs you", "Copy the last answer", "Export this session",
        "Open in the web workspace", "Light or dark", "Help", "Quit", "Talk to IT Copilot",
        "Talk to HR Helper", "Talk to SAP Assistant"})
    EXPECT_NE(pane().find(entry), std::string::npos) << entry << "\n" << pane();
  EXPECT_EQ(pane().find("Talk to IT helpdesk agent"), std::string::npos) << pane();
  keys({"Escape"});
  ASSERT_EQ(wait_for({" ^N New"}), 0) << pane();

  keys({"C-f"});
  keys({"-l", "zz"});
  ASSERT_EQ(wait_for({"zz"}), 0) << pane();
  keys({"Escape"});
  ASSERT_EQ(wait_for({"Search sessions  (Ctrl+F)"}), 0) << pane();
  keys({"-l", "hello"});
  ASSERT_EQ(wait_for({"\u203a hello"}), 0) << pane();
  EXPECT_NE(pane().find("Search sessions  (Ctrl+F)"), std::string::npos) << pane();
  keys({"C-q"});
  ASSERT_EQ(wait_for({"EXITED 0"}), 0) << pane();
  EXPECT_EQ(sandbox.stop(), 0);
}

}  // namespace
}  // namespace vantrel::testing
