/*
 * Checks the verifier of a hash-chained audit log by damaging a sound chain in one way and
 * comparing the report with the findings expected. Changes are made to the JSON rows in place, and
 * helpers then rehash or re-link what was disturbed, so that one fault shows up without a trail of
 * side effects. Whole chains go through verify_rows in one call, while the resume case drives a
 * ChainCheck by hand in the order pin, resume, feed, report. Findings are compared as text and in
 * sequence, so a new wording or order in the verifier fails here.
 */
#include "vantrel/auditchain/chain_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/audit_issuer.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/json/json.h"

namespace ac = vantrel::auditchain;
namespace json = vantrel::json;
using vantrel::testing::Chain;
using vantrel::testing::findings;
using vantrel::testing::TEST_KEY;

namespace {

// Rows 1..5 with a checkpoint at #4 (over #3).
json::Array five_rows() {
  // Ids start at 1 and the array at 0, so row #n sits at index n - 1: checkpoint #4 is rows[3] and
  // the row after it is rows[4].
  Chain chain;
  chain.row();
  chain.row();
  chain.row();
  chain.checkpoint();
  chain.row();
  return chain.rows();
}

// Signs the changed detail of a checkpoint again with the test key. Run it before
// rehash_checkpoint: the signature is stored inside detail, which the row hash covers, so signing
// afterwards would leave a row that no longer matches its hash.
void resign_checkpoint(json::Value& row) {
  row.member("detail").member("sig") = ac::sign(TEST_KEY, ac::checkpoint_body(row["detail"]));
}

// Rehashes the checkpoint row #4 after a change to it and re-links #5.
void rehash_checkpoint(json::Array& rows) {
  // The new hash must be in place before #5 is linked to it, or #5 would keep pointing at the old
  // one and add a missing finding.
  vantrel::testing::rehash(rows[3]);
  vantrel::testing::relink(rows, 3);
}

TEST(ChainCheck, AnIntactChainWithTheKeyIsOk) {
  json::Value report = ac::verify_rows(five_rows(), std::string(ac::GENESIS), TEST_KEY);
  EXPECT_TRUE(findings(report).empty());
  EXPECT_EQ(report["ok"], json::Value(true));
  EXPECT_EQ(report["rows"], json::Value(5));
  EXPECT_EQ(report["first_id"], json::Value(1));
  EXPECT_EQ(report["last_id"], json::Value(5));
  EXPECT_EQ(report["first_prev_hash"], json::Value(ac::GENESIS));
  EXPECT_EQ(report["checkpoints"]["count"], json::Value(1));
  // Comparing the written text instead of single members also fails on an extra or absent member.
  // head_id 3 is the row just before the checkpoint, whose own id is 4.
  EXPECT_EQ(json::write_compact(report["checkpoints"]["last"]),
            R"({"at": "2025-06-01T10:00:00Z", "head_id": 3, "id": 4, "signature": "valid"})");
  EXPECT_EQ(report["signatures"]["valid"], json::Value(1));
  EXPECT_EQ(report["key_id"], json::Value(ac::key_id(TEST_KEY)));
  EXPECT_TRUE(report["anchor"].is_null());
}

// One way to damage the five rows and the complete list of findings it must give. Setting with_key
// to false runs the check without the signing key.
struct FaultCase {
  const char* name;
  std::function<void(json::Array&)> change;
  std::vector<std::string> expected;
  bool with_key = true;
};

TEST(ChainCheck, EachFaultIsNamedForWhatItMeans) {
  const std::string cp_forged =
      "forged 4: checkpoint #4 carries a signature this instance's key did not make";
  // An edit to #2 alone gives one finding, because its stored hash is untouched and #3 still links
  // to that. Deleting #2 puts #3 behind #1, so the broken link is reported at #3, the row that
  // follows the gap. A row with no row_hash member gives the next row nothing to be compared with,
  // so #3 is not blamed.
  const FaultCase cases[] = {
      {"first row not from genesis",
       [](json::Array& r) {
         // Rehashing keeps #1 consistent with its own content, so only links can fail: #1 does not
         // start from genesis, and #2 still holds the former hash of #1. From #2 on the stored
         // hashes agree again, which is why #3 is not reported.
         r[0].member("prev_hash") = std::string(64, 'a');
         vantrel::testing::rehash(r[0]);
       },
       {"missing 1: #1 does not link to the start of the chain — a row was deleted, inserted or "
        "moved here",
        "missing 2: #2 does not link to #1 — a row was deleted, inserted or moved here"}},
      {"edited content",
       [](json::Array& r) { r[1].member("detail").member("n") = 99; },
       {"edited 2: #2 was changed after it was written — its content no longer matches its hash"}},
      {"deleted row",
       [](json::Array& r) { r.erase(r.begin() + 1); },
       {"missing 3: #3 does not link to #1 — a row was deleted, inserted or moved here"}},
      {"repeated id, link and hash still checked",
       [](json::Array& r) {
         // Ids must rise strictly, so an equal id already counts as out of order. The row that was
         // #5 keeps its prev_hash and gets a fresh hash, which leaves the order as its only fault.
         r[4].member("id") = 4;
         vantrel::testing::rehash(r[4]);
       },
       {"reordered 4: #4 appears after #4 — the rows are out of order"}},
      {"no row_hash: the next link is not checked",
       [](json::Array& r) { r[1].as_object().erase("row_hash"); },
       {"unchained 2: #2 carries no hash, so nothing proves it is what was written"}},
      {"empty row_hash: the next link is checked against it",
       [](json::Array& r) { r[1].member("row_hash") = ""; },
       {"unchained 2: #2 carries no hash, so nothing proves it is what was written",
        "missing 3: #3 does not link to #2 — a row was deleted, inserted or moved here"}},
      {"checkpoint without a signature",
       [](json::Array& r) {
         // Hash and link are renewed after the signature is removed, so the finding can come only
         // from the signature check and not from an edited row.
         r[3].member("detail").as_object().erase("sig");
         rehash_checkpoint(r);
       },
       {"forged 4: checkpoint #4 carries no signature"}},
      {"checkpoint without a signature, no key",
       [](json::Array& r) {
         // A null signature is treated like an absent one. No key is needed to see that a
         // checkpoint is unsigned, so this is forged even where a present signature would merely
         // be unchecked.
         r[3].member("detail").member("sig") = nullptr;
         rehash_checkpoint(r);
       },
       {"forged 4: checkpoint #4 carries no signature"},
       false},
      {"checkpoint over another head, signed",
       [](json::Array& r) {
         // The checkpoint now speaks for head #2 although it follows #3. It is signed again first,
         // so that the finding concerns the head it names and not its signature, then rehashed
         // with the new signature included.
         r[3].member("detail").member("head_id") = 2;
         resign_checkpoint(r[3]);
         rehash_checkpoint(r);
       },
       {"checkpoint 4: checkpoint #4 signed a different chain head — the history before it was "
        "rewritten"}},
      {"checkpoint signature forged",
       [](json::Array& r) {
         // With the key that made the original signature, a wrong value is reported as forged. A
         // different key leaves a genuine signature unchecked, as a later test shows, so a failed
         // comparison alone does not decide the verdict.
         r[3].member("detail").member("sig") = std::string(64, '0');
         rehash_checkpoint(r);
       },
       {cp_forged}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own fresh chain, so no change leaks into the next case.
    json::Array rows = five_rows();
    c.change(rows);
    std::optional<std::string> key;
    if (c.with_key) key = TEST_KEY;
    json::Value report = ac::verify_rows(rows, std::string(ac::GENESIS), key);
    EXPECT_EQ(findings(report), c.expected);
    // The count is reported apart from the list, which is capped, so both are checked.
    EXPECT_EQ(report["finding_count"], json::Value(c.expected.size()));
    EXPECT_EQ(report["ok"], json::Value(false));
  }
}

TEST(ChainCheck, WithoutAKeySignaturesAreCountedUncheckedAndCheckpointsPass) {
  json::Value report = ac::verify_rows(five_rows());
  EXPECT_EQ(report["ok"], json::Value(true));
  EXPECT_EQ(report["signatures"]["unchecked"], json::Value(1));
  EXPECT_EQ(report["key_id"], json::Value(""));
  EXPECT_EQ(report["checkpoints"]["last"]["signature"], json::Value("unchecked"));
}

TEST(ChainCheck, AnotherKeyLeavesSignaturesUncheckedNotInvalid) {
  // After a key change, old checkpoints must not turn a sound chain into a failed one: the
  // signature is counted as unchecked and adds no finding.
  json::Value report = ac::verify_rows(five_rows(), std::string(ac::GENESIS), "rotated-key");
  EXPECT_EQ(report["ok"], json::Value(true));
  EXPECT_EQ(report["signatures"]["unchecked"], json::Value(1));
}

TEST(ChainCheck, RedactedRowsAreHeldToTheirTombstones) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
    std::optional<std::string> key;
    std::vector<std::string> expected;
  };
  // A redacted row is judged by its tombstone, so the untouched case has no findings when the key
  // is given. Without the key the tombstone yields an unverified finding, unlike a checkpoint,
  // which passes unchecked. Adding a note after redaction breaks the tombstone's signature, which
  // shows that it covers what is left of the row.
  const Case cases[] = {
      {"signed tombstone with the key", [](json::Value&) {}, TEST_KEY, {}},
      {"signed tombstone without the key",
       [](json::Value&) {},
       std::nullopt,
       {"unverified 2: #2 was redacted in place and its tombstone cannot be checked without the "
        "evidence key it was signed with — its content is not verified"}},
      {"tombstone names another hash",
       [](json::Value& row) {
         // The tombstone must name the same hash that the row carries. A mismatch is reported as
         // edited, and as the only finding for the row.
         row.member("detail").member("_redacted").member("row_hash") = std::string(64, 'b');
       },
       TEST_KEY,
       {"edited 2: #2's redaction tombstone names a hash the row was not written with"}},
      {"tombstone without signature",
       [](json::Value& row) { row.member("detail").member("_redacted").as_object().erase("sig"); },
       std::nullopt,
       {"forged 2: #2 was redacted without a signed tombstone — an edit made to look like an "
        "erasure"}},
      {"edited after redaction",
       [](json::Value& row) { row.member("detail").member("note") = "rewritten"; },
       TEST_KEY,
       {"forged 2: #2's redaction tombstone carries a signature this instance's key did not "
        "make — the row was edited after it was redacted, or the tombstone was forged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Array rows = five_rows();
    vantrel::testing::redact(rows[1], TEST_KEY);
    c.change(rows[1]);
    json::Value report = ac::verify_rows(rows, std::string(ac::GENESIS), c.key);
    EXPECT_EQ(findings(report), c.expected);
    // The row counts as redacted in all of these cases, even when its tombstone is rejected.
    EXPECT_EQ(report["redactions"], json::Value(1));
  }
}

TEST(ChainCheck, AMissingTombstoneSignatureCountsAsInvalid) {
  json::Array rows = five_rows();
  vantrel::testing::redact(rows[1], TEST_KEY);
  rows[1].member("detail").member("_redacted").member("sig") = "";
  json::Value report = ac::verify_rows(rows, std::string(ac::GENESIS), TEST_KEY);
  EXPECT_EQ(report["signatures"]["invalid"], json::Value(1));
}

TEST(ChainCheck, TheAnchorIsMatchedBrokenOrNeverReached) {
  struct Case {
    const char* name;
    std::function<json::Value(const json::Array&)> anchor;
    std::function<void(json::Array&)> change;
    const char* state;  // nullptr: no anchor pinned
    std::vector<std::string> expected;
  };
  // Returns a maker instead of an anchor, because the rows exist only once the case runs. The
  // index is captured by value since the outer call has ended by then; index 3 gives an anchor for
  // #4.
  auto anchor_of = [](std::size_t i) {
    return [i](const json::Array& r) { return vantrel::testing::make_anchor(r[i], TEST_KEY); };
  };
  const std::string broken4 =
      "anchor 4: the chain no longer passes through checkpoint #4, anchored outside the database "
      "at 2025-06-01T11:00:00Z — the history before it was rewritten, or its checkpoints deleted";
  const std::string unreadable =
      "anchor null: the checkpoint anchor kept outside the database cannot be read, so nothing "
      "proves which chain this is";
  const Case cases[] = {
      {"matched", anchor_of(3), [](json::Array&) {}, "matched", {}},
      {"broken where its row was removed",
       anchor_of(3),
       [](json::Array& r) {
         // With #4 gone, #5 moves to index 3 and is tied to #3 and rehashed, so the chain is sound
         // in itself and only the anchor gives the removal away. The comparison happens at #5, the
         // first id not below 4.
         r.erase(r.begin() + 3);
         r[3].member("prev_hash") = r[2]["row_hash"];
         vantrel::testing::rehash(r[3]);
       },
       "broken",
       {broken4}},
      {"beyond the last row: added at the report, last",
       anchor_of(3),
       [](json::Array& r) {
         // Rows #1 to #3 stay, so no id reaches 4 and the anchor is still open when the report is
         // made. The edit to #2 supplies an earlier finding, which shows that the anchor's finding
         // comes last.
         r.resize(3);
         r[1].member("detail").member("n") = 0;
       },
       "broken",
       {"edited 2: #2 was changed after it was written — its content no longer matches its hash",
        broken4}},
      {"anchor signature forged",
       [](const json::Array& r) {
         // The state depends on whether the chain passes through the anchored row, and the
         // signature is judged separately. The anchor is therefore matched and still draws a
         // forged finding.
         json::Value a = vantrel::testing::make_anchor(r[3], TEST_KEY);
         a.member("sig") = std::string(64, '1');
         return a;
       },
       [](json::Array&) {},
       "matched",
       {"forged 4: the anchor for checkpoint #4 carries a signature this instance's key did not "
        "make"}},
      {"id true",
       [](const json::Array& r) {
         json::Value a = vantrel::testing::make_anchor(r[3], TEST_KEY);
         // A boolean must not be read as the number 1, and the text in the next case must not be
         // converted to 4. Either makes the anchor unreadable.
         a.member("id") = true;
         return a;
       },
       [](json::Array&) {},
       nullptr,
       {unreadable}},
      {"id as text",
       [](const json::Array& r) {
         json::Value a = vantrel::testing::make_anchor(r[3], TEST_KEY);
         a.member("id") = "4";
         return a;
       },
       [](json::Array&) {},
       nullptr,
       {unreadable}},
      {"no row_hash",
       [](const json::Array& r) {
         json::Value a = vantrel::testing::make_anchor(r[3], TEST_KEY);
         a.as_object().erase("row_hash");
         return a;
       },
       [](json::Array&) {},
       nullptr,
       {unreadable}},
      {"not an object",
       [](const json::Array&) { return json::Value("4"); },
       [](json::Array&) {},
       nullptr,
       {unreadable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Array rows = five_rows();
    // Made before the change, so that the anchor keeps the hash of the undamaged row #4.
    json::Value anchor = c.anchor(rows);
    c.change(rows);
    json::Value report = ac::verify_rows(rows, std::string(ac::GENESIS), TEST_KEY, &anchor);
    EXPECT_EQ(findings(report), c.expected);
    if (c.state == nullptr) {
      // An unreadable anchor is not pinned, so the report has no state for it and the finding is
      // the only trace.
      EXPECT_TRUE(report["anchor"].is_null());
    } else {
      EXPECT_EQ(report["anchor"]["state"], json::Value(c.state));
      EXPECT_EQ(report["anchor"]["id"], json::Value(4));
    }
  }
}

TEST(ChainCheck, OnlyTheFirstRowAtOrPastTheAnchorIsCompared) {
  // Ids jump from 49 to 51 around an anchor at 50.
  Chain chain("k", 48);
  chain.row();
  chain.row();
  json::Array rows = chain.rows();
  json::Value next =
      vantrel::testing::make_row(51, rows[1]["row_hash"].as_string(), json::Value(1));
  rows.push_back(next);
  json::Object anchor;
  anchor.set("id", 50);
  anchor.set("row_hash", rows[1]["row_hash"]);
  anchor.set("at", "then");
  json::Value a(std::move(anchor));
  json::Value report = ac::verify_rows(rows, std::string(ac::GENESIS), std::nullopt, &a);
  EXPECT_EQ(report["anchor"]["state"], json::Value("broken"));
  EXPECT_EQ(findings(report),
            std::vector<std::string>{
                "anchor 50: the chain no longer passes through checkpoint #50, anchored outside "
                "the database at then — the history before it was rewritten, or its checkpoints "
                "deleted"});
}

TEST(ChainCheck, ResumingPastTheAnchorArchivesIt) {
  json::Array rows = five_rows();
  json::Value anchor = vantrel::testing::make_anchor(rows[3], TEST_KEY);
  ac::ChainCheck check(std::string(ac::GENESIS), std::string(TEST_KEY));
  check.pin(anchor);
  // Resuming after #4 means the anchored row will not be fed. The anchor is then archived instead
  // of broken, since its absence from the rows fed here is expected.
  check.resume(rows[3]["row_hash"], json::Value(4));
  check.feed(rows[4]);
  json::Value report = check.report();
  EXPECT_EQ(report["anchor"]["state"], json::Value("archived"));
  EXPECT_EQ(report["ok"], json::Value(true));
  EXPECT_EQ(report["last_id"], json::Value(5));
}

TEST(ChainCheck, KeepsTwoHundredFindingsAndCountsThemAll) {
  Chain chain;
  for (int i = 0; i < 250; ++i) chain.row();
  json::Array rows = chain.rows();
  // The stored hashes stay as they were, so the links hold and each row gives exactly one finding,
  // 250 in all. The first 200 are kept, which puts id 200 at index 199.
  for (json::Value& row : rows) row.member("detail").member("n") = -1;
  json::Value report = ac::verify_rows(rows);
  EXPECT_EQ(report["findings"].size(), 200u);
  EXPECT_EQ(report["finding_count"], json::Value(250));
  EXPECT_EQ(report["ok"], json::Value(false));
  EXPECT_EQ(report["findings"].at(199)["id"], json::Value(200));
}

TEST(ChainCheck, FeedingARowWithoutAReadableIdIsAnError) {
  ac::ChainCheck check;
  // A row that cannot be placed in the order is refused with an exception and does not become a
  // finding. The row stream marks such a line as not_row.
  EXPECT_THROW(check.feed(json::parse(R"({"id":"x"})")), ac::UnreadableId);
}

}  // namespace
