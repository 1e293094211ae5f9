// Writes an intact evidence bundle for the verify benchmark: LIVE live rows of about 300 bytes
// (a signed checkpoint every 10,000 rows, the last one anchored) after SEGMENTS sealed archive
// segments of SEGMENT_ROWS rows each. Live rows are rendered as they are made, never all held.
//   audit_bundle_gen OUT.zip LIVE [SEGMENTS=2] [SEGMENT_ROWS=100000]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/audit_issuer.h"
#include "vantrel/auditchain/constants.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/auditchain/segment.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace ac = vantrel::auditchain;
namespace json = vantrel::json;
namespace vt = vantrel::testing;

namespace {

// Counted on row ids, which run on through the archive segments, so checkpoints fall there too.
// With the default 2 segments of 100000 rows, live ids start at 200001 and the first live
// checkpoint is row 210000, so a LIVE of 9999 yields none.
constexpr std::int64_t CHECKPOINT_EVERY = 10000;

// Makes rows one at a time, in chain order.
class RowMaker {
 public:
  // Links each row to the one before by passing head_ in and then keeping the new row_hash as
  // head_. Archive and live rows must therefore come from one maker, in order.
  json::Value next() {
    json::Value row;
    if (id_ % CHECKPOINT_EVERY == 0 && last_id_ > 0) {
      json::Object detail;
      // A checkpoint vouches for the row just before it: row 10000 carries head_id 9999 and that
      // row's hash.
      detail.set("head_id", last_id_);
      detail.set("head_hash", head_);
      detail.set("at", "2025-06-01T10:00:00Z");
      detail.set("key_id", ac::key_id(vt::TEST_KEY));
      json::Value d(std::move(detail));
      d.member("sig") = ac::sign(vt::TEST_KEY, ac::checkpoint_body(d));
      row = vt::make_row(id_, head_, std::move(d), std::string(ac::CHECKPOINT_ACTION), "audit");
    } else {
      json::Object detail;
      // Values depend on the id alone, so runs repeat: row 10005 gets copilot-9, INC1010005,
      // denied and 35 ms.
      detail.set("agent", "copilot-" + std::to_string(id_ % 17));
      detail.set("ticket", "INC" + std::to_string(1000000 + id_));
      detail.set("tool", "update_record");
      detail.set("outcome", id_ % 5 == 0 ? "denied" : "allowed");
      detail.set("ms", id_ % 997);
      row = vt::make_row(id_, head_, std::move(detail), "agent.tool_call",
                         "svc-" + std::to_string(id_ % 31) + "@example.com");
    }
    head_ = row["row_hash"].as_string();
    last_id_ = id_++;
    return row;
  }

 private:
  std::int64_t id_ = 1;
  std::int64_t last_id_ = 0;
  std::string head_ = std::string(ac::GENESIS);
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.zip LIVE [SEGMENTS] [SEGMENT_ROWS]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  // atol turns text that is not a number into 0, and a LIVE of 0 leaves the chain head null in the
  // manifest.
  const long live = std::atol(argv[2]);
  const long segments = argc > 3 ? std::atol(argv[3]) : 2;
  const long segment_rows = argc > 4 ? std::atol(argv[4]) : 100000;

  RowMaker maker;
  std::vector<std::pair<std::string, std::string>> members;
  json::Array seals;
  json::Object files;
  for (long s = 0; s < segments; ++s) {
    // One segment's rows are held as a tree until it is written, so SEGMENT_ROWS drives memory
    // here.
    json::Array rows;
    for (long i = 0; i < segment_rows; ++i) rows.push_back(maker.next());
    ac::WrittenSegment seg = ac::write_segment(rows, json::Value(vt::TEST_CREATED_AT));
    json::Value seal = seg.header;
    seal.as_object().erase("format");
    seal.as_object().erase("version");
    seal.as_object().erase("created_at");
    seal.member("digest") = vantrel::crypto::hex(vantrel::crypto::sha256(seg.bytes));
    seal.member("intact") = true;
    seal.member("key_id") = ac::key_id(vt::TEST_KEY);
    // The right side is evaluated first, so the signature covers the seal without sig but with
    // every member set above.
    seal.member("sig") = ac::sign(vt::TEST_KEY, seal);
    const std::string name = "archive/segment-" + std::to_string(s + 1) + ".jsonl.gz";
    // The digest is the key that leads from a seal to its file, and must be read before the seal
    // is moved away.
    files.set(seal["digest"].as_string(), name);
    seals.push_back(std::move(seal));
    members.emplace_back(name, std::move(seg.bytes));
  }

  std::string text;
  // Reserves 330 bytes a row, newline included, to spare the growing text repeated copying.
  text.reserve(static_cast<std::size_t>(live) * 330);
  json::Array checkpoints;
  json::Value last, last_checkpoint;
  for (long i = 0; i < live; ++i) {
    last = maker.next();
    json::append_canonical(text, ac::chain_row(last));
    text.push_back('\n');
    if (last["action"] == json::Value(ac::CHECKPOINT_ACTION)) {
      json::Object entry;
      entry.set("id", last["id"]);
      entry.set("head_id", last["detail"]["head_id"]);
      entry.set("at", last["detail"]["at"]);
      checkpoints.push_back(std::move(entry));
      // Copied because the next pass overwrites last; the anchor needs the newest live checkpoint
      // whole.
      last_checkpoint = last;
    }
  }

  json::Value m = json::Value::object();
  m.member("format") = ac::BUNDLE_FORMAT;
  m.member("created_at") = vt::TEST_CREATED_AT;
  m.member("generator") = "audit_bundle_gen";
  // Hash the text before it is moved into members below.
  m.member("rows").member("sha256") = vantrel::crypto::hex(vantrel::crypto::sha256(text));
  m.member("rows").member("count") = live;
  m.member("chain").member("head_id") = live > 0 ? last["id"] : json::Value();
  m.member("chain").member("head_hash") = live > 0 ? last["row_hash"] : json::Value();
  m.member("checkpoints") = std::move(checkpoints);
  m.member("archive").member("segments") = std::move(seals);
  m.member("archive").member("files") = std::move(files);
  m.member("archive").member("missing") = json::Value::array();
  if (!last_checkpoint.is_null())
    m.member("anchor") = vt::make_anchor(last_checkpoint, vt::TEST_KEY);
  m.member("evidence").member("files") = json::Value::object();
  m.member("key_id") = ac::key_id(vt::TEST_KEY);
  vt::attest(m, vt::Ed25519Key());
  // Signing comes last, once the manifest is filled and attested; a member changed afterwards
  // would no longer match what was signed.
  vt::sign_manifest(m, vt::TEST_KEY);

  members.insert(members.begin(), {std::string(ac::ROWS_FILE), std::move(text)});
  // Inserted in front after the rows, so the manifest is entry 0 and the rows entry 1, which the
  // size printed below relies on.
  members.insert(members.begin(), {std::string(ac::MANIFEST_FILE), json::write_compact(m)});
  vt::write_zip(out, members);
  std::printf("%s: %ld live rows, %ld segments of %ld rows, %.1f MiB of audit.jsonl\n", out.c_str(),
              live, segments, segment_rows,
              static_cast<double>(members[1].second.size()) / 1048576.0);
  return 0;
}
