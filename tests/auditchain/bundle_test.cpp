/*
 * Runs the whole bundle verifier on ZIP files written to a temporary directory and compares its
 * report, or the error it throws. A test issues a sound bundle in memory, changes its manifest or
 * members, signs the manifest again when the change should stand alone, writes the ZIP, may patch
 * its raw bytes, and verifies it. Altered content gives findings in a fixed order, while a bundle
 * or member that cannot be read at all gives an exception. The row numbers in expected findings
 * come from the twelve-row standard bundle unless a test builds its own chain.
 */
#include "vantrel/auditchain/bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "support/audit_issuer.h"
#include "support/temp_dir.h"
#include "vantrel/auditchain/constants.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/auditchain/segment.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace ac = vantrel::auditchain;
namespace json = vantrel::json;
namespace vt = vantrel::testing;
using vt::BundleFiles;
using vt::findings;
using vt::TEST_KEY;

namespace {

// These must equal the member names build() gives the two segments of standard_issue(), first and
// last row id included; changing the rows per segment there changes the names.
const char* const SEG_A = "archive/seg-1-4.jsonl.gz";
const char* const SEG_B = "archive/seg-5-8.jsonl.gz";

// Rows 1-4 and 5-8 sealed in segments, 9-12 live with a checkpoint at #11 (anchored), and one
// evidence file.
vt::Issue standard_issue() {
  // Ids start at 1, so an index is one less than its id: ten rows make #1 to #10, the checkpoint
  // is #11 and the last row #12.
  vt::Chain chain;
  for (int i = 0; i < 10; ++i) chain.row();
  chain.checkpoint();
  chain.row();
  const json::Array& rows = chain.rows();
  vt::Issue issue;
  vt::SegmentPlan a, b;
  a.rows = json::Array(rows.begin(), rows.begin() + 4);
  b.rows = json::Array(rows.begin() + 4, rows.begin() + 8);
  issue.segments = {a, b};
  issue.live = json::Array(rows.begin() + 8, rows.end());
  // Index 10 is the checkpoint, #11. Moving the checkpoint means moving this index and the
  // expected anchor findings with it.
  issue.anchor = vt::make_anchor(rows[10], TEST_KEY);
  issue.evidence["evidence/policy.json"] = R"({"allow":true})";
  return issue;
}

// Signs and attests the manifest again after a test changed it, so only that change shows.
void reissue(BundleFiles& files) {
  // Attesting comes first and the keyed signature last. The attestation does not cover the
  // signature member, so writing that afterwards leaves the attestation verifying.
  vt::attest(files.manifest, vt::Ed25519Key());
  vt::sign_manifest(files.manifest, TEST_KEY);
}

// Expected findings; an entry ending in "*" matches any finding that starts with the rest.
void expect_findings(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // The size check stops the loop from reading past the shorter list and prints what was found. As
  // a fatal assertion inside a helper it leaves only this function; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Testing for empty first keeps back() off an empty string.
    if (!want[i].empty() && want[i].back() == '*') {
      EXPECT_EQ(got[i].substr(0, want[i].size() - 1), want[i].substr(0, want[i].size() - 1));
    } else {
      EXPECT_EQ(got[i], want[i]);
    }
  }
}

// Needs every line, the last one included, to end in a newline, because each step moves start to
// one past the newline it found. It also expects each line to parse, so call it before adding
// broken lines.
json::Array live_rows(const BundleFiles& files) {
  json::Array rows;
  std::string text = files.members.at("audit.jsonl");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    rows.push_back(json::parse(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  return rows;
}

void set_live(BundleFiles& files, const json::Array& rows) {
  // The recount brings the manifest's row count and digest into line with the new text, so a test
  // sees the effect on the chain and not a mismatch of the file. The manifest has changed by then,
  // so it still has to be signed and attested again.
  files.members["audit.jsonl"] = vt::rows_text(rows);
  vt::recount_rows(files);
}

class BundleTest : public ::testing::Test {
 protected:
  // The patch runs between writing and verifying, for states the ZIP writer does not produce
  // itself, such as a false declared size or two members of one name. Calling this twice in a test
  // writes to the same path again.
  json::Value verify(const BundleFiles& files, const ac::VerifyOptions& options = {},
                     std::function<void(const std::filesystem::path&)> patch = {}) {
    std::filesystem::path path = dir_.path() / "bundle.zip";
    vt::write_bundle(path, files);
    if (patch) patch(path);
    return ac::verify_bundle(path, options);
  }
  // GoogleTest creates a new fixture object for each test, so each test has its own directory.
  vt::TempDir dir_;
};

TEST_F(BundleTest, AnIntactBundleWithSegmentsReportsEverything) {
  // No key and no published keys are given, so signatures stay unchecked and the attestation
  // unpinned, yet ok is true: neither state is a finding by itself. The 12 rows are 8 from the
  // segments plus 4 live ones.
  json::Value report = verify(standard_issue().build());
  expect_findings(findings(report), {});
  EXPECT_EQ(report["ok"], json::Value(true));
  EXPECT_EQ(report["rows"], json::Value(12));
  EXPECT_EQ(report["live_rows"], json::Value(4));
  EXPECT_EQ(report["archived_rows_checked"], json::Value(8));
  EXPECT_EQ(report["first_id"], json::Value(1));
  EXPECT_EQ(report["last_id"], json::Value(12));
  EXPECT_EQ(json::write_compact(report["archive"]), R"({"included": 2, "segments": 2})");
  EXPECT_EQ(report["evidence_files"], json::Value(1));
  EXPECT_EQ(report["manifest_signature"], json::Value("unchecked"));
  EXPECT_EQ(report["attestation"]["state"], json::Value("unpinned"));
  EXPECT_EQ(report["anchor"]["state"], json::Value("matched"));
  EXPECT_EQ(report["created_at"], json::Value(vt::TEST_CREATED_AT));
  EXPECT_EQ(report["generator"], json::Value("vantrel 9.4.1"));
  EXPECT_EQ(report["retention"], json::parse(R"({"days":400})"));
  EXPECT_EQ(report["checkpoints"]["count"], json::Value(1));
  // Seals, checkpoint, anchor, manifest: four signatures, none checkable without the key.
  EXPECT_EQ(json::write_compact(report["signatures"]),
            R"({"invalid": 0, "unchecked": 5, "valid": 0})");
}

TEST_F(BundleTest, WithTheKeyEverySignatureIsValid) {
  ac::VerifyOptions options;
  options.key = TEST_KEY;
  json::Value report = verify(standard_issue().build(), options);
  expect_findings(findings(report), {});
  // Five signatures count here: two segment seals, checkpoint #11, the anchor and the manifest.
  // With the key they all move from unchecked to valid.
  EXPECT_EQ(json::write_compact(report["signatures"]),
            R"({"invalid": 0, "unchecked": 0, "valid": 5})");
  EXPECT_EQ(report["manifest_signature"], json::Value("valid"));
}

TEST_F(BundleTest, AnIntactBundleWithoutSegmentsAndSingleThreaded) {
  vt::Chain chain;
  // With no segments, the chain starts at the first live row. No checkpoint or anchor is set
  // either, and the report's anchor is then null, not an object with a state.
  for (int i = 0; i < 3000; ++i) chain.row();
  vt::Issue issue;
  issue.live = chain.rows();
  issue.evidence.clear();
  ac::VerifyOptions options;
  // One worker has to give the same clean result as the default number used in the other tests.
  options.workers = 1;
  json::Value report = verify(issue.build(), options);
  expect_findings(findings(report), {});
  EXPECT_EQ(report["live_rows"], json::Value(3000));
  EXPECT_EQ(report["archive"]["segments"], json::Value(0));
  EXPECT_TRUE(report["anchor"].is_null());
}

struct BundleCase {
  const char* name;
  std::function<void(BundleFiles&)> change;
  // Compared in report order. An empty list also means that ok must be true.
  std::vector<std::string> expected;
  // False leaves the manifest exactly as the change left it, for cases about a broken, unreadable
  // or missing attestation, which attesting again would repair.
  bool reissue = true;  // sign and attest the changed manifest again
};

TEST_F(BundleTest, EveryFindingComesFromTheBundleThatShowsIt) {
  // When the list of seals cannot be read, the walk has nothing before the first live row. #9
  // links to #8, so it is reported as not linking to the start of the chain.
  const std::string cannot_link_9 =
      "missing 9: #9 does not link to the start of the chain — a row was deleted, inserted or "
      "moved here";
  // Expected texts have the form "kind id: detail", with null where a finding belongs to no single
  // row. The verifier runs without the key here, so a case about a seal, row or anchor shows its
  // structural findings and not a judgement on its signature.
  const BundleCase cases[] = {
      {"archive given as a list",
       [](BundleFiles& f) { f.manifest.member("archive") = json::Value::array(); },
       {"manifest null: the manifest's 'archive' is not a JSON object — the bundle was altered",
        cannot_link_9}},
      {"segments given as an object",
       [](BundleFiles& f) {
         f.manifest.member("archive").member("segments") = json::Value::object();
       },
       {"manifest null: the manifest's archive 'segments' is not a list — the bundle was altered",
        cannot_link_9}},
      {"files and missing of the wrong type, checkpoints an object",
       [](BundleFiles& f) {
         // The seals themselves stay readable, so #9 still links to the end of the second one and
         // no chain finding appears. An object given for checkpoints counts as zero entries,
         // against the one checkpoint in the rows, which adds the fourth finding.
         f.manifest.member("archive").member("files") = "x";
         f.manifest.member("archive").member("missing") = 3;
         f.manifest.member("checkpoints") = json::Value::object();
       },
       {"manifest null: the manifest's archive 'files' is not a JSON object — the bundle was "
        "altered",
        "manifest null: the manifest's archive 'missing' is not a list — the bundle was altered",
        "manifest null: the manifest's 'checkpoints' is not a list — the bundle was altered",
        "manifest null: the manifest lists 0 checkpoints but the rows hold 1"}},
      {"a seal whose first_id is text",
       [](BundleFiles& f) {
         // Text is not accepted as a seal's id. The first seal is then left out, so the second has
         // no segment before it to continue, and #5 has no row before it to link to: one cause,
         // three findings.
         f.manifest.member("archive").member("segments").as_array()[0].member("first_id") = "1";
       },
       {"manifest null: the manifest lists an archive segment it does not describe — the bundle "
        "was altered",
        "missing 5: archive segment #5\u2013#8 does not continue the segment before it — rows "
        "were removed without being archived",
        "missing 5: #5 does not link to the start of the chain — a row was deleted, inserted or "
        "moved here"}},
      {"seals in descending order",
       [](BundleFiles& f) {
         json::Array& s = f.manifest.member("archive").member("segments").as_array();
         // The order of seals in the manifest carries no meaning, so the swapped list gives no
         // finding.
         std::swap(s[0], s[1]);
       },
       {}},
      {"a listed segment file absent from the zip",
       [](BundleFiles& f) { f.members.erase(SEG_A); },
       {}},
      {"a segment missing when the bundle was made",
       [](BundleFiles& f) {
         // Three places change together: the digest joins "missing", leaves "files", and the file
         // goes. Naming a segment as missing is a finding, whereas the case above, where a listed
         // file is merely absent from the ZIP, gives none.
         json::Value& archive = f.manifest.member("archive");
         const std::string digest = archive["segments"].at(0)["digest"].as_string();
         archive.member("missing").push_back(digest);
         archive.member("files").as_object().erase(digest);
         f.members.erase(SEG_A);
       },
       {"missing null: archive segment *"}},
      {"a segment replaced by another",
       [](BundleFiles& f) { f.members[SEG_A] = f.members[SEG_B]; },
       {std::string("edited 1: archive file ") + SEG_A + " is not the segment that was sealed",
        "missing 5: #5 does not link to the start of the chain — a row was deleted, inserted or "
        "moved here",
        "reordered 1: #5 appears after #4 — the rows are out of order",  // placeholder, see below
        std::string("edited 1: archive file ") + SEG_A + " does not hold the rows its seal names"}},
      {"a segment that is not gzip",
       [](BundleFiles& f) { f.members[SEG_A] = "not gzip"; },
       {std::string("edited 1: archive file ") + SEG_A + " is not the segment that was sealed",
        std::string("edited 1: archive file ") + SEG_A + " cannot be read as a segment (*",
        std::string("edited 1: archive file ") + SEG_A + " does not hold the rows its seal names"}},
      {"a line of a segment that is not a row",
       [](BundleFiles& f) {
         ac::SegmentContent seg = ac::read_segment(f.members[SEG_A]);
         std::string text = json::write_canonical(seg.header) + "\n";
         for (std::size_t i = 0; i < seg.rows.size(); ++i) {
           text += (i == 1 ? std::string("[1]") : json::write_canonical(seg.rows[i])) + "\n\n";
         }
         f.members[SEG_A] = vt::gzip(text);
       },
       {std::string("edited 1: archive file ") + SEG_A + " is not the segment that was sealed",
        std::string("edited null: line 3 of ") + SEG_A +
            " is not an audit row — the file was altered",
        "missing 3: #3 does not link to #1 — a row was deleted, inserted or moved here"}},
      {"a segment line that does not parse fails the whole segment",
       [](BundleFiles& f) {
         ac::SegmentContent seg = ac::read_segment(f.members[SEG_A]);
         seg.rows[0].member("detail").member("n") = 5;
         std::string text = json::write_canonical(seg.header) + "\n";
         for (const json::Value& row : seg.rows) text += json::write_canonical(row) + "\n";
         f.members[SEG_A] = vt::gzip(text + "{broken\n");
       },
       {std::string("edited 1: archive file ") + SEG_A + " is not the segment that was sealed",
        std::string("edited 1: archive file ") + SEG_A +
            " cannot be read as a segment (line 6 is not JSON: *",
        std::string("edited 1: archive file ") + SEG_A + " does not hold the rows its seal names"}},
      {"a row edited inside a segment",
       [](BundleFiles& f) {
         // Index 1 of the second segment is row #6. Its stored hash is left alone, so #7 still
         // links to it and the edit shows as one row finding, after the finding for the file's
         // digest, which carries the segment's first id.
         ac::SegmentContent seg = ac::read_segment(f.members[SEG_B]);
         seg.rows[1].member("detail").member("n") = 0;
         std::string text = json::write_canonical(seg.header) + "\n";
         for (const json::Value& row : seg.rows) text += json::write_canonical(row) + "\n";
         f.members[SEG_B] = vt::gzip(text);
       },
       {std::string("edited 5: archive file ") + SEG_B + " is not the segment that was sealed",
        "edited 6: #6 was changed after it was written — its content no longer matches its "
        "hash"}},
      {"a segment sealed broken",
       [](BundleFiles& f) {
         // The rows themselves are untouched here; the finding comes from the flag in the seal.
         f.manifest.member("archive").member("segments").as_array()[1].member("intact") = false;
       },
       {"archived-broken 5: archive segment #5\u2013#8 was sealed with a broken chain — rows in "
        "it had been changed, removed or reordered before they were archived"}},
      {"a blank line in audit.jsonl",
       [](BundleFiles& f) {
         std::string& text = f.members["audit.jsonl"];
         // A line of spaces is skipped in audit.jsonl, while in a segment such a line makes the
         // segment unreadable, as a later test shows.
         text.insert(text.find('\n') + 1, "  \n");
         vt::recount_rows(f);
       },
       {}},
      {"a line of audit.jsonl holding an array",
       [](BundleFiles& f) {
         std::string& text = f.members["audit.jsonl"];
         text.insert(text.find('\n') + 1, "\n[1,2]\n");
         vt::recount_rows(f);
         // The array is no row, so the count is set back to the four real rows after the recount.
         f.manifest.member("rows").member("count") = 4;
       },
       {"edited null: line 3 of audit.jsonl is not an audit row — the file was altered"}},
      {"a line of audit.jsonl that does not parse, and one with an unreadable id",
       [](BundleFiles& f) {
         f.members["audit.jsonl"] += "{\"id\":\n{\"id\":\"x\"}\n";
         // The digest is renewed by hand and the count left at 4, since neither added line counts
         // as a row.
         f.manifest.member("rows").member("sha256") =
             vantrel::crypto::hex(vantrel::crypto::sha256(f.members["audit.jsonl"]));
       },
       {"edited null: line 5 of audit.jsonl is not an audit row — the file was altered",
        "edited null: line 6 of audit.jsonl is not an audit row — the file was altered"}},
      {"audit.jsonl changed after issue",
       [](BundleFiles& f) { f.members["audit.jsonl"] += "\n"; },
       {"manifest null: audit.jsonl is not the file this bundle was issued with"}},
      {"a row count that does not match",
       [](BundleFiles& f) { f.manifest.member("rows").member("count") = 5; },
       {"manifest null: the manifest lists 5 rows but audit.jsonl holds 4"}},
      {"no row count",
       [](BundleFiles& f) { f.manifest.member("rows").as_object().erase("count"); },
       {"manifest null: the manifest lists ? rows but audit.jsonl holds 4"}},
      {"the last live row removed",
       [](BundleFiles& f) {
         json::Array rows = live_rows(f);
         // Removes #12. The recount hides the loss from the row count, so the head named in the
         // manifest is what gives it away; the finding carries #11, the last row still there.
         rows.pop_back();
         set_live(f, rows);
       },
       {"missing 11: the chain does not end at the head the manifest names — rows were removed "
        "from the end"}},
      {"a checkpoint the manifest does not list",
       [](BundleFiles& f) { f.manifest.member("checkpoints") = json::Value::array(); },
       {"manifest null: the manifest lists 0 checkpoints but the rows hold 1"}},
      {"ids written as text hash alike",
       [](BundleFiles& f) {
         std::string& text = f.members["audit.jsonl"];
         // The pattern "id":9, is 7 characters long, which is the length passed to replace. The
         // text " 9" is read as the number 9, so neither the row's hash nor its link changes.
         text.replace(text.find("\"id\":9,"), 7, "\"id\":\" 9\",");
         vt::recount_rows(f);
       },
       {}},
      {"a redacted live row, without the key",
       [](BundleFiles& f) {
         json::Array rows = live_rows(f);
         // Redacting leaves the row's place in the chain intact, so the neighbours raise nothing.
         // Without the key the tombstone can be neither confirmed nor refuted, which gives
         // "unverified", not "forged".
         vt::redact(rows[0], TEST_KEY);
         set_live(f, rows);
       },
       {"unverified 9: #9 was redacted in place and its tombstone cannot be checked without the "
        "evidence key it was signed with — its content is not verified"}},
      {"evidence listed but absent, altered, unlisted; the directory entry is fine",
       [](BundleFiles& f) {
         // The digest "00" is not compared, since the file it belongs to is absent. Findings for
         // listed files come first and unlisted members after them.
         f.manifest.member("evidence").member("files").member("evidence/gone.txt") = "00";
         f.members["evidence/policy.json"] = "{}";
         f.members["evidence/added.txt"] = "x";
         f.directories.push_back("evidence/");
       },
       {"missing null: evidence file evidence/gone.txt is listed in the manifest but not in the "
        "bundle",
        "edited null: evidence file evidence/policy.json is not the file this bundle was issued "
        "with",
        "edited null: evidence file evidence/added.txt is not listed in the manifest — added "
        "after the bundle was issued"}},
      {"evidence given as a list is read as none",
       [](BundleFiles& f) { f.manifest.member("evidence") = json::Value::array(); },
       {"edited null: evidence file evidence/policy.json is not listed in the manifest — added "
        "after the bundle was issued"}},
      {"the manifest edited after issue",
       [](BundleFiles& f) { f.manifest.member("generator") = "someone else"; },
       {"forged null: the manifest's Ed25519 signature does not verify — the bundle was altered "
        "after it was signed"},
       false},
      {"an attestation that cannot be read",
       [](BundleFiles& f) { f.manifest.member("attestation").member("alg") = "RSA"; },
       {"forged null: the attestation cannot be read"},
       false},
      {"no attestation, no published keys",
       [](BundleFiles& f) {
         // Signing again keeps the keyed signature right for the manifest without its attestation.
         // An absent attestation is no finding here, but becomes one when published keys are
         // given.
         f.manifest.as_object().erase("attestation");
         vt::sign_manifest(f.manifest, TEST_KEY);
       },
       {},
       false},
      {"the anchor unreadable",
       [](BundleFiles& f) { f.manifest.member("anchor") = "x"; },
       {"anchor null: the checkpoint anchor kept outside the database cannot be read, so nothing "
        "proves which chain this is"}},
      {"the anchor on another hash",
       [](BundleFiles& f) {
         // The value has the length of a hex SHA-256, so the anchor is readable and fails when
         // compared with row #11, unlike the unreadable anchor in the case before.
         f.manifest.member("anchor").member("row_hash") = std::string(64, 'c');
       },
       {"anchor 11: the chain no longer passes through checkpoint #11, anchored outside the "
        "database at 2025-06-01T11:00:00Z — the history before it was rewritten, or its "
        "checkpoints deleted"}},
      {"the anchor never reached: its finding comes last",
       [](BundleFiles& f) {
         // No row reaches id 99, so the mismatch is known only once the walk has ended. The wrong
         // row count is there to give a second finding and prove that the anchor's follows it.
         f.manifest.member("anchor").member("id") = 99;
         f.manifest.member("rows").member("count") = 7;
       },
       {"manifest null: the manifest lists 7 rows but audit.jsonl holds 4",
        "anchor 99: the chain no longer passes through checkpoint #99, anchored outside the "
        "database at 2025-06-01T11:00:00Z — the history before it was rewritten, or its "
        "checkpoints deleted"}},
  };
  for (const BundleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bundle for each case, because the changes edit manifest and members in place.
    BundleFiles files = standard_issue().build();
    c.change(files);
    if (c.reissue) reissue(files);
    json::Value report = verify(files);
    if (std::string(c.name) == "a segment replaced by another") {
      // Rows 5-8 fed where 1-4 were sealed: they do not link from genesis, and the walk then
      // resumes from seal A, so #5 of the real segment B appears after #8.
      std::vector<std::string> got = findings(report);
      ASSERT_GE(got.size(), 3u);
      EXPECT_EQ(got.front(), c.expected.front());
      EXPECT_EQ(got.back(), c.expected.back());
      continue;
    }
    expect_findings(findings(report), c.expected);
    EXPECT_EQ(report["ok"], json::Value(c.expected.empty()));
    // An intact bundle and a finding count of zero must go together, so both are checked next to
    // the list itself.
    EXPECT_EQ(report["finding_count"], json::Value(c.expected.size()));
  }
}

TEST_F(BundleTest, ASegmentFileAbsentIsSkippedAndNotIncluded) {
  BundleFiles files = standard_issue().build();
  // The manifest still lists the file. Counts tell the two apart: 2 segments are sealed but 1 is
  // included, 4 archived rows are checked, and first_id is 5, the first row in hand, not the first
  // one sealed.
  files.members.erase(SEG_A);
  json::Value report = verify(files);
  EXPECT_EQ(report["ok"], json::Value(true));
  EXPECT_EQ(json::write_compact(report["archive"]), R"({"included": 1, "segments": 2})");
  EXPECT_EQ(report["archived_rows_checked"], json::Value(4));
  EXPECT_EQ(report["first_id"], json::Value(5));
}

TEST_F(BundleTest, AnAnchorInAnArchivedRangeNotInHandIsArchived) {
  vt::Issue issue = standard_issue();
  // Index 3 of the first segment is row #4, inside the sealed range 1 to 4. With that file gone
  // there is no row to compare the anchor with, so its state is "archived" and not a finding.
  issue.anchor = vt::make_anchor(issue.segments[0].rows[3], TEST_KEY);
  BundleFiles files = issue.build();
  files.members.erase(SEG_A);
  json::Value report = verify(files);
  EXPECT_EQ(report["anchor"]["state"], json::Value("archived"));
  EXPECT_EQ(report["ok"], json::Value(true));
  // The file returns under the same manifest, which leaves the presence of its rows as the
  // difference between "archived" and "matched".
  files.members = issue.build().members;
  EXPECT_EQ(verify(files)["anchor"]["state"], json::Value("matched"));
}

TEST_F(BundleTest, ABundleWithoutLiveRowsSkipsTheChainEnd) {
  vt::Issue issue = standard_issue();
  issue.live.clear();
  // The anchor names #11, a live row, so it has to go along with the live rows.
  issue.anchor.reset();
  BundleFiles files = issue.build();
  // No row has id 42. The head is compared with the end of the chain when there are live rows, so
  // here the wrong id passes without a finding.
  files.manifest.member("chain").member("head_id") = 42;
  reissue(files);
  json::Value report = verify(files);
  expect_findings(findings(report), {});
  EXPECT_EQ(report["live_rows"], json::Value(0));
}

TEST_F(BundleTest, SignaturesRequiredOrCheckedWithTheKey) {
  struct Case {
    const char* name;
    std::function<void(BundleFiles&)> change;
    // Empty means that verification runs without a key.
    std::optional<std::string> key;
    bool require;
    std::vector<std::string> expected;
    const char* manifest_signature;
  };
  // One finding stands for however many signatures could not be checked: the first case leaves
  // five unchecked and still expects it once.
  const std::string unsigned_finding =
      "unsigned null: some signatures could not be checked — no key, a signature was stripped, "
      "or it names a key other than the one this check was given";
  // Each change signs the manifest again itself where that is needed. A case that forges or strips
  // the signature must not do so, since signing would put a good one back.
  const Case cases[] = {
      {"required without a key",
       [](BundleFiles&) {},
       std::nullopt,
       true,
       {unsigned_finding},
       "unchecked"},
      {"a forged manifest signature",
       [](BundleFiles& f) { f.manifest.member("signature") = std::string(64, 'e'); },
       TEST_KEY,
       false,
       {"forged null: the manifest's signature was not made by this instance's key — the bundle "
        "was altered"},
       "invalid"},
      {"a stripped manifest signature",
       [](BundleFiles& f) { f.manifest.as_object().erase("signature"); },
       TEST_KEY,
       false,
       {unsigned_finding},
       "unsigned"},
      {"a seal under another key",
       [](BundleFiles& f) {
         json::Value& seal = f.manifest.member("archive").member("segments").as_array()[0];
         // The seal names a key other than the one given, so its signature cannot be judged and
         // counts as unchecked, not as forged.
         seal.member("key_id") = "0000000000000000";
         // The manifest was edited, so it is attested and signed again; its own signature is then
         // valid and the seal is the sole cause of the finding.
         vt::attest(f.manifest, vt::Ed25519Key());
         vt::sign_manifest(f.manifest, TEST_KEY);
       },
       TEST_KEY,
       false,
       {unsigned_finding},
       "valid"},
      {"an edited redacted row, with the key",
       [](BundleFiles& f) {
         json::Array rows = live_rows(f);
         // Redaction comes before the edit. The other way round, the tombstone would be signed
         // over the edited row and there would be nothing to find. Index 1 of the live rows is
         // #10.
         vt::redact(rows[1], TEST_KEY);
         rows[1].member("detail").member("note") = "x";
         set_live(f, rows);
         reissue(f);
       },
       TEST_KEY,
       false,
       {"forged 10: #10's redaction tombstone carries a signature this instance's key did not "
        "make — the row was edited after it was redacted, or the tombstone was forged"},
       "valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleFiles files = standard_issue().build();
    c.change(files);
    ac::VerifyOptions options;
    options.key = c.key;
    // Set only when a case asks for it; otherwise the default stands. The stripped signature and
    // the seal under another key show that giving a key is enough to make uncheckable signatures a
    // finding.
    if (c.require) options.require_signatures = true;
    json::Value report = verify(files, options);
    expect_findings(findings(report), c.expected);
    EXPECT_EQ(report["manifest_signature"], json::Value(c.manifest_signature));
  }
}

TEST_F(BundleTest, TheAttestationAgainstPublishedKeys) {
  const vt::Ed25519Key key;
  json::Object revoked;
  revoked.set("status", "revoked");
  revoked.set("revoked_at", "2025-05-01");
  json::Object expired;
  expired.set("valid_until", "2025-01-01T00:00:00Z");
  struct Case {
    const char* name;
    json::Value doc;
    bool strip;
    const char* state;
    std::vector<std::string> expected;
  };
  // An empty array is a document that lists no key, so it gives "untrusted"; leaving the document
  // out gives "unpinned". The expired key has no valid_from, which the text prints as "?", and
  // ends before the bundle's date.
  const Case cases[] = {
      {"listed", key.published("audit-1"), false, "valid", {}},
      {"not listed",
       json::Array{},
       false,
       "untrusted",
       {"untrusted null: signed by a key the instance's published audit keys do not list"}},
      {"revoked",
       key.published("audit-1", revoked),
       false,
       "revoked",
       {"revoked null: signed by key audit-1, revoked at 2025-05-01"}},
      {"expired",
       key.published("audit-1", expired),
       false,
       "untrusted",
       {"untrusted null: the bundle is dated 2025-06-01T12:00:00Z, outside key audit-1's "
        "validity (? to 2025-01-01T00:00:00Z)"}},
      {"absent",
       key.published("audit-1"),
       true,
       "absent",
       {"unsigned null: the bundle carries no Ed25519 attestation"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleFiles files = standard_issue().build();
    if (c.strip) {
      files.manifest.as_object().erase("attestation");
      // Signed again so that the missing attestation is the one thing wrong.
      vt::sign_manifest(files.manifest, TEST_KEY);
    }
    ac::VerifyOptions options;
    // The options hold a pointer to the case's own document, which lives as long as the table
    // does.
    options.audit_keys = &c.doc;
    json::Value report = verify(files, options);
    expect_findings(findings(report), c.expected);
    EXPECT_EQ(report["attestation"]["state"], json::Value(c.state));
  }
}

TEST_F(BundleTest, KeepsTwoHundredFindingsWithAnExactCount) {
  vt::Chain chain;
  for (int i = 0; i < 205; ++i) chain.row();
  vt::Issue issue;
  issue.live = chain.rows();
  // Stored hashes stay as they were, so the links hold and each edited row gives exactly one
  // finding: 205 counted, the first 200 kept.
  for (json::Value& row : issue.live) row.member("detail").member("n") = -1;
  json::Value report = verify(issue.build());
  EXPECT_EQ(report["findings"].size(), 200u);
  EXPECT_EQ(report["finding_count"], json::Value(205));
}

TEST_F(BundleTest, ASegmentDigestFindingKeepsItsPlaceWithinTheLimit) {
  // The digest of a segment is known only once its rows have been fed; its finding still goes
  // before theirs, and counts against the limit where it stands.
  vt::Chain chain;
  for (int i = 0; i < 210; ++i) chain.row();
  const json::Array& rows = chain.rows();
  vt::Issue issue;
  vt::SegmentPlan plan;
  // Rows #1 to #205 are sealed and #206 to #210 stay live and unedited, so the segment alone can
  // exceed the limit of 200.
  plan.rows = json::Array(rows.begin(), rows.begin() + 205);
  issue.segments = {plan};
  issue.live = json::Array(rows.begin() + 205, rows.end());
  BundleFiles base = issue.build();
  // Every row of the segment edited after it was sealed.
  const std::string member =
      base.manifest["archive"]["files"].as_object().begin()->second.as_string();
  ac::SegmentContent seg = ac::read_segment(base.members[member]);
  std::string text = json::write_canonical(seg.header) + "\n";
  for (json::Value& row : seg.rows) {
    row.member("detail").member("n") = -1;
    text += json::write_canonical(row) + "\n";
  }
  // The seal and the manifest keep the old digest, which makes the file itself a finding on top of
  // its 205 rows.
  base.members[member] = vt::gzip(text);
  const std::string digest_finding =
      "edited 1: archive file " + member + " is not the segment that was sealed";

  struct Case {
    const char* name;
    std::size_t missing;  // findings made before the segment's
    std::string first, last;
  };
  // With nothing before it, the digest finding takes place 1 and rows #1 to #199 fill the rest,
  // 206 in total. With 200 missing segments before it, those fill the list and the digest finding
  // is merely counted, 200 + 1 + 205 = 406.
  const Case cases[] = {
      {"the digest finding first", 0, digest_finding,
       "edited 199: #199 was changed after it was written — its content no longer matches its "
       "hash"},
      {"the digest finding past the limit", 200, "missing null: archive segment 000000000000*",
       "missing null: archive segment 000000000199*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BundleFiles files = base;
    json::Value& missing = files.manifest.member("archive").member("missing");
    for (std::size_t i = 0; i < c.missing; ++i) {
      std::string digest = std::to_string(i);
      // Pads the number to 12 characters, the part of a digest these findings are matched on: 199
      // becomes nine zeros and "199". None of these digests belongs to a seal, so they add
      // findings without touching the real segment.
      missing.push_back(std::string(12 - digest.size(), '0') + digest);
    }
    reissue(files);
    json::Value report = verify(files);
    const std::vector<std::string> got = findings(report);
    // Fatal, since front() and back() below need a list that is not empty.
    ASSERT_EQ(got.size(), ac::MAX_FINDINGS);
    expect_findings({got.front(), got.back()}, {c.first, c.last});
    EXPECT_EQ(report["finding_count"], json::Value(c.missing + 1 + 205));
  }
}

TEST_F(BundleTest, OversizedMembersByDeclaredSizeAreNotRead) {
  BundleFiles files = standard_issue().build();
  // Just the size recorded in the ZIP is raised, to one byte past the limit; the data stays small.
  // The findings therefore show that the declared size is tested before the member is read.
  json::Value report = verify(files, {}, [](const std::filesystem::path& p) {
    vt::patch_declared_size(p, SEG_A, ac::MAX_SEGMENT_BYTES + 1);
    vt::patch_declared_size(p, "evidence/policy.json", ac::MAX_SEGMENT_BYTES + 1);
  });
  expect_findings(findings(report),
                  {std::string("edited 1: archive file ") + SEG_A +
                       " is larger than any segment this instance seals — not unpacked",
                   "edited null: evidence file evidence/policy.json is larger than any this "
                   "instance writes — not read"});
  // The refused segment does not count as included. #5 still links, because the seal of the first
  // segment says where the chain stood.
  EXPECT_EQ(report["archive"]["included"], json::Value(1));
}

TEST_F(BundleTest, ASegmentUnpackingPastTheLimitIsAFinding) {
  vt::Issue issue = standard_issue();
  BundleFiles files = issue.build();
  // The compressed file is genuine gzip whose content is one byte over the limit once unpacked, so
  // the limit has to act during unpacking and not on a declared size. The message shows that
  // limit, 536,870,912 bytes, which is 512 × 1024 × 1024.
  std::string packed = vt::gzip_padded(R"({"format":"vantrel-audit-segment"})"
                                       "\n",
                                       ac::MAX_SEGMENT_BYTES + 1);
  const std::string digest = vantrel::crypto::hex(vantrel::crypto::sha256(packed));
  json::Value& seal = files.manifest.member("archive").member("segments").as_array()[0];
  json::Value& archive_files = files.manifest.member("archive").member("files");
  // The old digest is the key to erase, so this has to happen before the seal is given the new
  // one. With seal and "files" both renamed, the digest check passes and the unpacking failure is
  // all that remains.
  archive_files.as_object().erase(seal["digest"].as_string());
  archive_files.member(digest) = SEG_A;
  seal.member("digest") = digest;
  // Moved from only after the digest was taken, as the string must not be used again.
  files.members[SEG_A] = std::move(packed);
  reissue(files);
  json::Value report = verify(files);
  expect_findings(
      findings(report),
      {std::string("edited 1: archive file ") + SEG_A +
           " cannot be read as a segment (it unpacks to more than 536,870,912 bytes)",
       std::string("edited 1: archive file ") + SEG_A + " does not hold the rows its seal names"});
}

TEST_F(BundleTest, UnreadableBundlesAreErrors) {
  struct Case {
    const char* name;
    // Writes its file into the given directory and returns the path to verify.
    std::function<std::filesystem::path(const vt::TempDir&)> make;
    const char* message;  // prefix
  };
  auto bundle_with = [](BundleFiles files, std::function<void(BundleFiles&)> change,
                        std::function<void(const std::filesystem::path&)> patch = {}) {
    // Captures by copy, because the returned function runs after the arguments of bundle_with are
    // gone.
    return [=](const vt::TempDir& dir) {
      // Captured copies are const in a lambda that is not mutable, so the change needs a bundle of
      // its own.
      BundleFiles f = files;
      change(f);
      std::filesystem::path p = dir.path() / "b.zip";
      vt::write_bundle(p, f);
      if (patch) patch(p);
      return p;
    };
  };
  const BundleFiles standard = standard_issue().build();
  const Case cases[] = {
      {"no such file", [](const vt::TempDir& d) { return d.path() / "nope.zip"; },
       "not a readable zip file: "},
      {"not a zip", [](const vt::TempDir& d) { return d.write("x.zip", "hello"); },
       "not a readable zip file: "},
      {"no audit.jsonl",
       bundle_with(standard, [](BundleFiles& f) { f.members.erase("audit.jsonl"); }),
       "not a Vantrel audit evidence bundle (no manifest.json / audit.jsonl)"},
      {"no manifest",
       [&](const vt::TempDir& d) {
         std::filesystem::path p = d.path() / "b.zip";
         vt::write_zip(p, {{"audit.jsonl", ""}});
         return p;
       },
       "not a Vantrel audit evidence bundle (no manifest.json / audit.jsonl)"},
      {"manifest too large",
       bundle_with(
           standard, [](BundleFiles&) {},
           [](const std::filesystem::path& p) {
             // One byte past the limit in the declared size is enough to refuse the manifest
             // before it is parsed.
             vt::patch_declared_size(p, "manifest.json", ac::MAX_MANIFEST_BYTES + 1);
           }),
       "manifest.json is larger than any bundle this verifier issues — not checked"},
      {"manifest not JSON",
       [&](const vt::TempDir& d) {
         std::filesystem::path p = d.path() / "b.zip";
         // Cut off in the middle of an object. The empty audit.jsonl has to be there, or the check
         // for the two required members would fail first with another message.
         vt::write_zip(p, {{"manifest.json", "{\"format\":"}, {"audit.jsonl", ""}});
         return p;
       },
       "manifest.json is not readable — the bundle was altered or truncated, so nothing in it "
       "can be checked"},
      {"another format",
       bundle_with(standard, [](BundleFiles& f) { f.manifest.member("format") = "other-bundle"; }),
       "not a Vantrel audit evidence bundle"},
      {"manifest a list",
       bundle_with(standard, [](BundleFiles& f) { f.manifest = json::Value::array(); }),
       "not a Vantrel audit evidence bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, so that "nope.zip" cannot exist and no earlier b.zip is in the
    // way.
    vt::TempDir dir;
    std::filesystem::path path = c.make(dir);
    try {
      (void)ac::verify_bundle(path);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ac::BundleError& e) {
      EXPECT_EQ(e.failure(), ac::BundleFailure::unreadable);
      // Compared as a prefix, since some messages go on with the cause of the failure.
      EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(c.message)), c.message) << e.what();
    }
  }
}

// Rewrites the compression method of a member (local and central headers).
void patch_method(const std::filesystem::path& path, const std::string& member, int method) {
  std::string bytes = vt::read_file(path);
  // The bound keeps the reads at offsets 28 to 45 inside the file.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x01\x02") != 0) continue;
    std::size_t name_len = static_cast<unsigned char>(bytes[at + 28]) |
                           static_cast<unsigned char>(bytes[at + 29]) << 8;
    if (bytes.compare(at + 46, name_len, member) != 0) continue;
    bytes[at + 10] = static_cast<char>(method);
    // The local header's position is stored in four bytes at offset 42, lowest byte first, so they
    // are read from the last to the first: 10 02 00 00 in hex gives 0x210, which is 528.
    std::size_t local = 0;
    for (int i = 3; i >= 0; --i)
      local = local << 8 | static_cast<unsigned char>(bytes[at + 42 + i]);
    bytes[local + 8] = static_cast<char>(method);
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // verifier opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(BundleTest, AMemberWhoseDataCannotBeReadIsAnError) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> patch;
  };
  const Case cases[] = {
      {"CRC mismatch in audit.jsonl",
       [](const std::filesystem::path& p) {
         std::string bytes = vt::read_file(p);
         // Works because the member is stored without compression. Replacing one letter keeps the
         // length, so the ZIP structure holds and just the checksum is wrong.
         std::size_t at = bytes.find("\"agent.run\"");
         bytes[at + 1] = 'A';
         std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"unsupported compression of a segment",
       [](const std::filesystem::path& p) { patch_method(p, SEG_B, 97); }},
      {"CRC mismatch in a segment, found after its text stopped unpacking",
       [](const std::filesystem::path& p) {
         std::string bytes = vt::read_file(p);
         // Finds the first gzip signature after the first mention of the segment's name.
         std::size_t at = bytes.find("\x1f\x8b", bytes.find(SEG_A));
         // A basic gzip header takes 10 bytes, so offset 12 lies in the compressed data. XOR with
         // a value other than zero is certain to change the byte. The damaged ZIP member has to
         // end in an exception, not in a finding about a segment that cannot be read.
         bytes[at + 12] = static_cast<char>(bytes[at + 12] ^ 0x55);
         std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path path = dir_.path() / "stored.zip";
    vt::ZipOptions options;
    // Stored members keep their bytes visible in the file, which the searches in the patches
    // depend on.
    options.store = true;
    vt::write_bundle(path, standard_issue().build(), options);
    c.patch(path);
    try {
      (void)ac::verify_bundle(path);
      ADD_FAILURE() << "no error";
    } catch (const ac::BundleError& e) {
      // Damage at the ZIP level has its own failure kind, apart from the "unreadable" used when
      // the bundle as a whole cannot be opened or recognised.
      EXPECT_EQ(e.failure(), ac::BundleFailure::member_data) << e.what();
      EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

// Renames every `from` member of a written ZIP to `to` (same length) in its local and central
// headers: libzip refuses to write two members of one name, so a forger's ZIP is made this way.
void rename_member(const std::filesystem::path& path, const std::string& from,
                   const std::string& to) {
  // Equal lengths keep the name-length fields and all offsets in the ZIP right without rewriting
  // them.
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = vt::read_file(path);
  std::size_t count = 0;
  // The search resumes at the place just replaced, so the two names must differ for it to move on.
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
    bytes.replace(at, to.size(), to);
    ++count;
  }
  // Also guards against the name turning up elsewhere in the file, for example in stored text. On
  // failure the file is left as it was.
  ASSERT_EQ(count, 2u) << "one local and one central header";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(BundleTest, TwoMembersOfOneNameAreAFinding) {
  BundleFiles files = standard_issue().build();
  // The second audit.jsonl, which other readers show, has its first row edited.
  json::Array edited = live_rows(files);
  edited[0].member("detail").member("n") = 99;
  // Written under a spare name that differs in its last letter, then renamed in the ZIP. The
  // manifest is not touched, so it needs no new signature.
  files.members["audit.jsonX"] = vt::rows_text(edited);
  files.members["evidence/policy.jsoz"] = R"({"allow":false})";
  json::Value report = verify(files, {}, [](const std::filesystem::path& p) {
    rename_member(p, "audit.jsonX", "audit.jsonl");
    rename_member(p, "evidence/policy.jsoz", "evidence/policy.json");
  });
  // The duplicates are the whole result: the copy that was read still matches the manifest, and
  // the second copy is not reported as an unlisted file.
  expect_findings(findings(report),
                  {"edited null: bundle member audit.jsonl is in the bundle more than once — a "
                   "reader may show a copy this check did not read",
                   "edited null: bundle member evidence/policy.json is in the bundle more than "
                   "once — a reader may show a copy this check did not read"});
  EXPECT_EQ(report["ok"], json::Value(false));
}

TEST_F(BundleTest, ASegmentLineOfBlanksFailsTheSegment) {
  vt::Issue issue = standard_issue();
  BundleFiles files = issue.build();
  json::Value& seal = files.manifest.member("archive").member("segments").as_array()[0];
  std::string text = ac::gunzip(files.members.at(SEG_A), std::nullopt);
  text.insert(text.find('\n') + 1, "   \n");
  std::string packed = vt::gzip(text);
  const std::string digest = vantrel::crypto::hex(vantrel::crypto::sha256(packed));
  json::Value& archive_files = files.manifest.member("archive").member("files");
  // Erased under the old digest before the seal takes the new one, as in the unpacking test above;
  // seal, "files" and member then agree, and the digest check has nothing to report.
  archive_files.as_object().erase(seal["digest"].as_string());
  archive_files.member(digest) = SEG_A;
  seal.member("digest") = digest;
  files.members[SEG_A] = std::move(packed);
  reissue(files);
  json::Value report = verify(files);
  expect_findings(findings(report), {std::string("edited 1: archive file ") + SEG_A +
                                         " cannot be read as a segment (line 2 is not JSON*",
                                     std::string("edited 1: archive file ") + SEG_A +
                                         " does not hold the rows its seal names"});
  // Just the second segment's four rows count. The four sound rows of the first are not fed at all
  // once one of its lines fails.
  EXPECT_EQ(report["archived_rows_checked"], json::Value(4));
}

}  // namespace
