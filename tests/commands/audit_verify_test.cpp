/*
 * Builds audit bundles with a test issuer, damages some of them and checks the report and exit
 * status of audit verify. A Chain makes linked rows, an Issue divides them between sealed segments
 * and the live log, build turns that into bundle files, and the fixture writes them to a zip for
 * the command to read. Rows edited between the chain and build keep their old hashes, which is how
 * tampering is staged. Status 0 means intact, 2 means there are findings, and 1 means the check
 * could not be carried out.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/audit_issuer.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace json = vantrel::json;
namespace vt = vantrel::testing;

namespace {

// Rows 1-4 sealed in a segment, 5-8 live with a checkpoint at #7.
vt::Issue small_issue() {
  // Six rows take #1 to #6, the checkpoint becomes #7 and the last row #8.
  vt::Chain chain;
  for (int i = 0; i < 6; ++i) chain.row();
  chain.checkpoint();
  chain.row();
  const json::Array& rows = chain.rows();
  vt::Issue issue;
  vt::SegmentPlan seg;
  // The ranges are half-open, so indexes 0 to 3 are #1 to #4 and the rest are the live rows. Both
  // are copies, so the issue can outlive the local chain.
  seg.rows = json::Array(rows.begin(), rows.begin() + 4);
  issue.segments = {seg};
  issue.live = json::Array(rows.begin() + 4, rows.end());
  return issue;
}

class AuditVerifyCommand : public ::testing::Test {
 protected:
  // The file name is fixed, so the path a test expects in the report does not depend on the
  // bundle's content.
  std::string write(const vt::BundleFiles& files) {
    std::string path = (dir_.path() / "bundle.zip").string();
    vt::write_bundle(path, files);
    return path;
  }
  // Takes the words by value because the subcommand is inserted in front of them.
  vt::RunResult run(std::vector<std::string> words) {
    words.insert(words.begin(), {"audit", "verify"});
    return runner_.run(words);
  }
  vt::TempDir dir_;
  vt::Runner runner_;
};

TEST_F(AuditVerifyCommand, AnIntactBundleGetsTheHumanReport) {
  vt::BundleFiles files = small_issue().build();
  const std::string path = write(files);
  vt::RunResult r = run({path});
  // The report shortens the head hash to its first 16 characters.
  const std::string head = files.manifest["chain"]["head_hash"].as_string().substr(0, 16);
  // The count of 4 covers the live rows, while the range #1 to #8 also takes in the archived ones.
  // Unchecked signatures and an unpinned key are spelled out, yet neither keeps the result from
  // being INTACT. A default Ed25519Key has the fingerprint of the key that signed the bundle.
  EXPECT_EQ(r.out,
            "bundle       " + path +
                "\n"
                "issued       2025-06-01T12:00:00Z by vantrel 9.4.1\n"
                "rows         4 live (#1\u2013#8), head " +
                head +
                "\n"
                "archive      1 segment(s), 1 included\n"
                "checkpoints  1, last #7 at 2025-06-01T10:00:00Z\n"
                "signatures   0 valid, 0 invalid, 3 not checked (pass --local-key on the Vantrel "
                "host to check them)\n"
                "attestation  unpinned \u2014 signed by the key the bundle carries (fingerprint " +
                vt::Ed25519Key().fingerprint() +
                "); compare it with the instance's published audit keys (pass --audit-keys to "
                "check it against the published keys)\n"
                "result       INTACT\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The same bundle passes without the flag. With it, the signatures that could not be checked turn
// into one finding together, not one for each signature.
TEST_F(AuditVerifyCommand, RequiredSignaturesFailWithoutTheKey) {
  vt::RunResult r = run({write(small_issue().build()), "--require-signatures"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("result       FAILED \u2014 1 finding(s)\n"
                       "  unsigned   some signatures could not be checked — no key, a signature "
                       "was stripped, or it names a key other than the one this check was "
                       "given\n"),
            std::string::npos)
      << r.out;
}

TEST_F(AuditVerifyCommand, PublishedKeysThatDoNotListTheKeyFail) {
  const std::string path = write(small_issue().build());
  // Seed 3 gives a key other than the default one that signed the bundle, so the published list is
  // well formed but does not contain the signer.
  std::string keys =
      dir_.write("keys.json", json::write_compact(vt::Ed25519Key(3).published("other"))).string();
  vt::RunResult r = run({path, "--audit-keys", keys});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("attestation  untrusted \u2014 signed by a key the instance's published "
                       "audit keys do not list\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  untrusted  signed by a key"), std::string::npos) << r.out;

  // The same bundle passes once the list names the default key, and the report shows the id it was
  // published under.
  keys = dir_.write("listed.json", json::write_compact(vt::Ed25519Key().published("audit-1")))
             .string();
  r = run({path, "--audit-keys", keys});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("attestation  valid \u2014 signed by published key audit-1\n"),
            std::string::npos)
      << r.out;

  // A file holding JSON null counts as no list: the report falls back to the unpinned wording and
  // the status stays 0.
  keys = dir_.write("null.json", "null").string();
  r = run({path, "--audit-keys", keys});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("(pass --audit-keys to check it against the published keys)"),
            std::string::npos);
}

// YAML has no form of its own here, so asking for it gives the same JSON report.
TEST_F(AuditVerifyCommand, AnyOutputFormatButTableIsTheJsonReport) {
  const std::string path = write(small_issue().build());
  for (const char* fmt : {"json", "yaml"}) {
    SCOPED_TRACE(fmt);
    vt::RunResult r = run({path, "-o", fmt});
    EXPECT_EQ(r.status, 0);
    json::Value report = json::parse(r.out);
    // Parsing the output and writing it again must give the same text, which pins the layout as
    // well as the content.
    EXPECT_EQ(r.out, json::write_pretty(report) + "\n");
    EXPECT_EQ(report["ok"], json::Value(true));
    EXPECT_EQ(report["live_rows"], json::Value(4));
  }
  // The environment variable selects the format just as -o does. Two characters are enough to tell
  // the JSON report from the human one.
  vt::RunOptions env;
  env.env["ORVA_OUTPUT"] = "json";
  vt::RunResult r = runner_.run({"audit", "verify", path}, env);
  EXPECT_EQ(r.out.substr(0, 2), "{\n");
}

TEST_F(AuditVerifyCommand, ListsKeptFindingsAndCountsTheRest) {
  vt::Chain chain;
  // Five rows more than the 200 findings that get listed.
  for (int i = 0; i < 205; ++i) chain.row();
  vt::Issue issue;
  issue.live = chain.rows();
  // The rows already carry their hashes, so changing a detail value now makes the content of each
  // one disagree with its hash.
  for (json::Value& row : issue.live) row.member("detail").member("n") = -1;
  vt::RunResult r = run({write(issue.build())});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("result       FAILED \u2014 205 finding(s)\n"
                       "  edited     #1 was changed after it was written — its content no longer "
                       "matches its hash\n"),
            std::string::npos);
  // The headline still counts all 205 findings, and the last line accounts for the five that are
  // not listed.
  const std::string more = "\n  \u2026 and 5 more\n";
  EXPECT_EQ(r.out.substr(r.out.size() - more.size()), more);
  std::size_t lines = 0;
  // The search text starts with a line break, so it matches at the start of a line, and stepping
  // one character on keeps the loop from finding the same match again.
  for (std::size_t at = 0; (at = r.out.find("\n  edited ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 200u);
}

TEST_F(AuditVerifyCommand, RedactedRowsAndLongKindsInTheReport) {
  vt::Issue issue = small_issue();
  // The first live row is #5, because #1 to #4 sit in the segment. The command is not given a key,
  // so the redaction is reported as unverified.
  vt::redact(issue.live[0], vt::TEST_KEY);
  issue.segments[0].intact = false;
  vt::RunResult r = run({write(issue.build())});
  EXPECT_EQ(r.status, 2);
  // Kinds are padded to ten characters and a space. The fifteen letters of archived-broken run
  // past that column and are neither cut nor left without the space.
  EXPECT_NE(r.out.find("\n  archived-broken archive segment #1\u2013#4 was sealed with a broken "
                       "chain"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  unverified #5 was redacted in place"), std::string::npos) << r.out;
}

// These are failures to run the check rather than findings, so the status is 1, stdout stays empty
// and stderr starts with the error. The first three cases use an intact bundle, so the option
// alone is to blame.
TEST_F(AuditVerifyCommand, FailuresArePrintedOnceWithExitOne) {
  const std::string path = write(small_issue().build());
  const std::string bad_keys = dir_.write("bad.json", "{").string();
  const std::string junk = dir_.write("junk.zip", "not a zip").string();
  struct Case {
    std::vector<std::string> words;
    // Compared as a prefix, because the JSON parser or the zip reader supplies the end of some
    // messages.
    std::string err_prefix;
  };
  const Case cases[] = {
      {{path, "--local-key"},
       "orva: error: --local-key reads the instance's vault: run it on the Halvrin server, or "
       "check the bundle without it\n"},
      {{path, "--audit-keys", (dir_.path() / "none.json").string()},
       "orva: error: --audit-keys: " + (dir_.path() / "none.json").string() +
           " cannot be read as JSON (No such file or directory)\n"},
      {{path, "--audit-keys", bad_keys},
       "orva: error: --audit-keys: " + bad_keys + " cannot be read as JSON (malformed JSON"},
      {{junk}, "orva: error: " + junk + ": not a readable zip file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    vt::RunResult r = run(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << r.err;
  }
}

TEST_F(AuditVerifyCommand, AMemberThatCannotBeReadTakesTheUnexpectedErrorPath) {
  std::string path = (dir_.path() / "stored.zip").string();
  vt::ZipOptions stored;
  // Stored without compression, so the row text appears literally in the zip and can be found and
  // changed.
  stored.store = true;
  vt::write_bundle(path, small_issue().build(), stored);
  std::string bytes = vt::read_file(path);
  // The added 1 steps over the quote, so agent.run becomes Agent.run. The length stays the same
  // and the zip structure intact, but the member no longer matches its CRC-32.
  bytes[bytes.find("\"agent.run\"") + 1] = 'A';
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the command opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  vt::RunResult r = run({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("orva: error: ", 0), 0u) << r.err;
  // The damage shows when the member is read, not when the zip is opened, so the message names the
  // member and carries the debug hint.
  EXPECT_NE(r.err.find("bundle member audit.jsonl cannot be read: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(ORVA_DEBUG=1 for a traceback)\n"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Rows checked are counted on a progress line at a terminal, wiped before the report; a pipe
// sees nothing of it.
TEST_F(AuditVerifyCommand, ProgressCountsRowsAtATerminalOnly) {
  vt::Chain chain;
  // Enough rows to pass 4096, the first count the progress line shows.
  for (int i = 0; i < 5000; ++i) chain.row();
  vt::Issue issue;
  issue.live = chain.rows();
  const std::string path = write(issue.build());
  vt::RunOptions tty;
  tty.stderr_tty = true;
  vt::RunResult shown = runner_.run({"audit", "verify", path}, tty);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err.rfind("\r\x1b[K4096 rows checked (", 0), 0u) << shown.err;
  // The erase sequence is four characters long, and nothing may follow it on stderr.
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K") << shown.err;
  vt::RunResult piped = run({path});
  EXPECT_EQ(piped.err, "");
  // Progress goes to stderr alone, so the report is the same in both runs.
  EXPECT_EQ(piped.out, shown.out);
}

}  // namespace
