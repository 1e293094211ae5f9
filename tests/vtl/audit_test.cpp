// `vtl audit verify` gives the verdicts of `orva audit verify`, offline, with vtl's own error
// lines and --json switch.
#include <fstream>

#include "support/audit_issuer.h"
#include "vtl/vtl_fixture.h"

namespace vantrel::testing {
namespace {

// Rows 1-4 sealed in a segment, 5-8 live with a checkpoint at #7.
Issue small_issue() {
  // Six plain rows, the checkpoint as the seventh and one more row make eight. They are split only
  // after the chain is whole, so the live part continues where the segment ends.
  Chain chain;
  for (int i = 0; i < 6; ++i) chain.row();
  chain.checkpoint();
  chain.row();
  const json::Array& rows = chain.rows();
  Issue issue;
  SegmentPlan seg;
  seg.rows = json::Array(rows.begin(), rows.begin() + 4);
  issue.segments = {seg};
  issue.live = json::Array(rows.begin() + 4, rows.end());
  return issue;
}

class AuditVerify : public VtlTest {
 protected:
  std::string bundle(const std::string& name, const BundleFiles& files) {
    std::string path = (home.path() / name).string();
    write_bundle(path, files);
    return path;
  }
  // orva audit verify WORDS...
  RunResult orva(std::vector<std::string> words) {
    // words is a copy, so the prefix does not change the caller's case, which is used again for
    // the JSON run.
    words.insert(words.begin(), {"audit", "verify"});
    return runner.run(words);
  }
  Runner runner;
};

TEST_F(AuditVerify, TheVerdictsAreOrvas) {
  Issue tampered = small_issue();
  // Edits row 6 (the second live one) after the chain was built, so its content no longer fits
  // what was recorded.
  tampered.live[1].member("detail").member("n") = 9;
  Issue redacted = small_issue();
  redact(redacted.live[0], TEST_KEY);
  // A published key other than the one the bundle was made with, so checking against it has to
  // fail.
  const std::string keys =
      home.write("other.json", json::write_compact(Ed25519Key(3).published("other"))).string();

  const std::string intact = bundle("intact.zip", small_issue().build());
  const std::vector<std::vector<std::string>> cases = {
      {intact},
      {intact, "--require-signatures"},
      {intact, "--audit-keys", keys},
      {bundle("tampered.zip", tampered.build())},
      {bundle("redacted.zip", redacted.build())},
  };
  // One status per case, in the same order: 0 for a bundle that passes, 2 for a verdict against
  // it.
  const int expected[] = {0, 2, 2, 2, 2};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(cases[i]));
    std::vector<std::string> words = {"audit", "verify"};
    words.insert(words.end(), cases[i].begin(), cases[i].end());
    RunResult mine = vtl(words);
    RunResult theirs = orva(cases[i]);
    EXPECT_EQ(mine.status, expected[i]);
    EXPECT_EQ(mine.status, theirs.status);
    EXPECT_EQ(mine.out, theirs.out);
    // A verdict against the bundle is a result, not an error, so it leaves stderr empty.
    EXPECT_EQ(mine.err, "");

    // vtl takes its switch before the command, orva its "-o json" after it; the output must still
    // be the same.
    words.insert(words.begin(), "--json");
    RunResult mine_json = vtl(words);
    std::vector<std::string> json_words = cases[i];
    json_words.insert(json_words.end(), {"-o", "json"});
    RunResult theirs_json = orva(json_words);
    EXPECT_EQ(mine_json.status, theirs.status);
    EXPECT_EQ(mine_json.out, theirs_json.out);
    EXPECT_EQ(json::parse(mine_json.out)["ok"], json::Value(expected[i] == 0));
  }
  EXPECT_TRUE(fake.requests().empty());  // offline
}

TEST_F(AuditVerify, FailuresEndAsVtlErrorsWithExitOne) {
  const std::string path = bundle("b.zip", small_issue().build());
  const std::string junk = home.write("junk.zip", "not a zip").string();
  RunResult r = vtl({"audit", "verify", path, "--local-key"});
  EXPECT_EQ(r.err,
            "vtl: --local-key reads the instance's vault: run it on the Halvrin server, or check "
            "the bundle without it\n");
  EXPECT_EQ(r.status, 1);
  r = vtl({"audit", "verify", junk});
  // rfind() from position 0 matches only at the start, so this tests the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(r.err.rfind("vtl: " + junk + ": not a readable zip file: ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);

  // A member whose data cannot be read is an unexpected failure: "vtl: {kind}: {message}".
  std::string stored = (home.path() / "stored.zip").string();
  ZipOptions store;
  // Without compression the rows stand in the archive as plain text, where a single byte can be
  // found and changed.
  store.store = true;
  write_bundle(stored, small_issue().build(), store);
  std::string bytes = read_file(stored);
  // The added 1 skips the quote, so "agent.run" becomes "Agent.run". The length stays the same,
  // but the member no longer fits its zip checksum, so reading it fails.
  bytes[bytes.find("\"agent.run\"") + 1] = 'A';
  // The stream is a temporary: it is closed at the end of this statement, so the file is complete
  // before vtl opens it.
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << bytes;
  r = vtl({"audit", "verify", stored});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vtl: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": bundle member audit.jsonl cannot be read: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantrel::testing
