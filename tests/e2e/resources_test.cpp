// The built orva binary, run as a user would, against the fake instance.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_instance.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

TEST(Binary, ListsAgentsAsJsonAndTicketsAsATable) {
  // The directory of the built binary comes from the environment, so the pointer is checked before
  // a path is made from it; building a path from null would be undefined behaviour.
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
  // Both home variables point into the temporary directory, so the run does not depend on a
  // developer's own ~/.orva.
  const std::vector<std::string> env = {"ORVA_HOME=" + (home.path() / ".orva").string(),
                                        "HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                        "ORVA_URL=" + fake.url(), "ORVA_TOKEN=tok-e2e"};

  ProcessResult agents =
      run_process({bin.string(), "--url", fake.url(), "agents", "list", "-o", "json"}, env);
  EXPECT_EQ(agents.status, 0) << agents.err;
  // Compared byte for byte: two-space indentation, keys as the instance sent them and one final
  // line break are part of what scripts read.
  EXPECT_EQ(agents.out,
            "{\n  \"agents\": [\n    {\n      \"key\": \"copilot\",\n      \"label\": "
            "\"Copilot\",\n      \"llm\": true\n    }\n  ]\n}\n");
  EXPECT_EQ(agents.err, "");

  ProcessResult tickets = run_process({bin.string(), "--url", fake.url(), "tickets", "list"}, env);
  EXPECT_EQ(tickets.status, 0) << tickets.err;
  // The ticket has no priority, team or category, so those cells show a dash. The first column is
  // as wide as "T-1", three characters, plus a gap of two.
  EXPECT_EQ(tickets.out,
            "ID   STATUS  PRIORITY  TEAM  CATEGORY  TITLE\n"
            "T-1  open    -         -     -         VPN\n");
  EXPECT_EQ(tickets.err, "");

  std::vector<Recorded> seen = fake.requests_to("GET", "/api/tickets");
  // Asserted, not expected, because the lines below index the first element. The command line
  // named no limit or offset, so 50 and 0 are the command's defaults.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("limit"), "50");
  EXPECT_EQ(seen[0].param("offset"), "0");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-e2e");
  EXPECT_EQ(fake.requests_to("GET", "/api/agents").at(0).header("authorization"), "Bearer tok-e2e");
}

}  // namespace
}  // namespace vantrel::testing
