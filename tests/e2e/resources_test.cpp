// The built orva binary, run as a user would, against the fake instance.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_instance.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the binary with exactly `env` as its environment, stdin from /dev/null, and its two
// output streams captured in files under `dir`.
Ran run_binary(const std::filesystem::path& bin, const std::vector<std::string>& words,
               const std::vector<std::string>& env, const TempDir& dir) {
  const std::string out_path = (dir.path() / "stdout").string();
  const std::string err_path = (dir.path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv_text = {bin.string()};
  argv_text.insert(argv_text.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : argv_text) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Ran ran;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ran;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ran.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  ran.out = read_file(out_path);
  ran.err = read_file(err_path);
  return ran;
}

TEST(Binary, ListsAgentsAsJsonAndTicketsAsATable) {
  const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr) << "ORVA_TEST_BIN_DIR is not set";
  const std::filesystem::path bin = std::filesystem::path(bin_dir) / "orva";
  ASSERT_TRUE(std::filesystem::exists(bin)) << bin;

  FakeInstance fake;
  fake.on("GET", "/api/agents",
          json::parse(R"({"agents": [{"key": "copilot", "label": "Copilot", "llm": true}]})"));
  fake.on("GET", "/api/tickets",
          json::parse(R"({"tickets": [{"id": "T-1", "status": "open", "title": "VPN"}],
                          "total": 1})"));
  TempDir home;
  TempDir outputs;
  const std::vector<std::string> env = {"ORVA_HOME=" + (home.path() / ".orva").string(),
                                        "HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                        "ORVA_URL=" + fake.url(), "ORVA_TOKEN=tok-e2e"};

  Ran agents = run_binary(bin, {"--url", fake.url(), "agents", "list", "-o", "json"}, env, outputs);
  EXPECT_EQ(agents.status, 0) << agents.err;
  EXPECT_EQ(agents.out,
            "{\n  \"agents\": [\n    {\n      \"key\": \"copilot\",\n      \"label\": "
            "\"Copilot\",\n      \"llm\": true\n    }\n  ]\n}\n");
  EXPECT_EQ(agents.err, "");

  Ran tickets = run_binary(bin, {"--url", fake.url(), "tickets", "list"}, env, outputs);
  EXPECT_EQ(tickets.status, 0) << tickets.err;
  EXPECT_EQ(tickets.out,
            "ID   STATUS  PRIORITY  TEAM  CATEGORY  TITLE\n"
            "T-1  open    -         -     -         VPN\n");
  EXPECT_EQ(tickets.err, "");

  std::vector<Recorded> seen = fake.requests_to("GET", "/api/tickets");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("limit"), "50");
  EXPECT_EQ(seen[0].param("offset"), "0");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-e2e");
  EXPECT_EQ(fake.requests_to("GET", "/api/agents").at(0).header("authorization"), "Bearer tok-e2e");
}

}  // namespace
}  // namespace vantrel::testing
