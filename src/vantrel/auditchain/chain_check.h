// The chain checker: walks audit rows in the order given and records what does not hold.
//
// A ChainCheck serves one walk: construct, optionally pin() an anchor, then feed() and resume()
// in chain order, and take report() once. It keeps constant memory (counters, the last id and
// hashes, the anchor, the last checkpoint and at most MAX_FINDINGS findings); rows are neither
// stored nor looked back at. Nothing in a row stops the walk: every fault becomes a finding.
// Beyond MAX_FINDINGS findings are counted but not kept, so ok and finding_count stay exact.
//
// A checker is used by one thread. prepare_row() is pure, so rows can be parsed and hashed on
// other threads and fed here in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/auditchain/constants.h"
#include "vantrel/json/value.h"

namespace vantrel::auditchain {

// One fault: its kind (reordered, unchained, missing, edited, forged, unverified, checkpoint,
// anchor, archived-broken, manifest, unsigned, untrusted, revoked), the row or checkpoint id it
// concerns (a whole number, or null) and a one-line message.
struct Finding {
  std::string kind;
  json::Value id;
  std::string message;

  [[nodiscard]] json::Value to_json() const;
};

// The outcome of one signature check.
enum class SignatureState { valid, invalid, unchecked };
// "valid", "invalid" or "unchecked".
const char* signature_state_name(SignatureState s);

// A row parsed and hashed ahead of the checker, reduced to what the walk reads. `hash` is
// not_checked when the row is redacted or lacks a stated prev_hash or row_hash. The whole row
// is kept only for a checkpoint or a redacted row, whose checks read more of it.
struct PreparedRow {
  enum class Hash : std::uint8_t { not_checked, matches, differs };
  json::Value rid;        // whole-number reading of the row's id
  json::Value prev_hash;  // as stated (null when absent)
  json::Value row_hash;   // as stated (null when absent)
  Hash hash = Hash::not_checked;
  bool checkpoint = false;
  bool redacted = false;
  json::Value row;
};

// The row with its id read and its hash compared, or nullopt when it is not an audit row (not
// an object, or an id without a whole-number reading). `scratch` is a reusable buffer.
[[nodiscard]] std::optional<PreparedRow> prepare_row(json::Value row, std::string& scratch);

class ChainCheck {
 public:
  // `start_prev`: the prev_hash the first row must state (nullopt: not checked). `key`: the
  // evidence key; an empty key counts as none.
  explicit ChainCheck(std::optional<std::string> start_prev = std::string(GENESIS),
                      std::optional<std::string> key = std::nullopt);

  // Counts a finding, and keeps it while fewer than MAX_FINDINGS are kept.
  void find(std::string_view kind, json::Value row_id, std::string message);
  // As find(), but the finding takes the place it would have had if made when finding_count()
  // was `mark`: before every finding made since. For a check whose outcome is known only
  // after the work it must be reported ahead of. REQUIRES: mark <= finding_count().
  void find_at(std::size_t mark, std::string_view kind, json::Value row_id, std::string message);
  // Checks one signature and counts the outcome: unchecked without a key or when `kid` is not
  // this checker's key id, else valid exactly when signature_ok(key, body, sig).
  SignatureState signature(const json::Value& body, const json::Value& sig, const json::Value& kid);
  // Continues after a range accounted for elsewhere (an archive segment not fed row by row):
  // the next row must state `prev_hash` (null: not checked), and `last_id` is the range's end.
  // A pending anchor at or below `last_id` becomes archived.
  void resume(const json::Value& prev_hash, const json::Value& last_id);
  // Requires the chain to pass through `anchor`. REQUIRES: called before any row is fed.
  void pin(const json::Value& anchor);
  // Checks one row. Throws UnreadableId when its id has no whole-number reading.
  void feed(const json::Value& row);
  // Checks one row prepared by prepare_row().
  void feed(PreparedRow&& row);
  // The chain report (members: ok, rows, first_id, last_id, first_prev_hash, head_hash,
  // findings, finding_count, checkpoints, redactions, signatures, key_id, anchor). A pending
  // anchor is broken here. REQUIRES: called once, at the end of the walk.
  [[nodiscard]] json::Value report();

  // Rows fed so far, and checkpoint rows among them.
  std::size_t count() const { return count_; }
  std::size_t checkpoints() const { return checkpoints_; }
  // Id of the last row fed (or of the range resumed past); nullopt before any.
  const std::optional<json::Value>& last_id() const { return last_id_; }
  // row_hash of the last row fed (null before any).
  const json::Value& head_hash() const { return head_hash_; }
  std::size_t unchecked_signatures() const { return unchecked_; }
  std::size_t finding_count() const { return finding_count_; }

 private:
  void check_redaction(const json::Value& row, const json::Value& tomb, const std::string& rid);
  void check_checkpoint(const json::Value& row, const std::string& rid);
  void reach_anchor(const json::Value* rid, const json::Value* stated_hash);

  std::optional<json::Value> expected_prev_;
  std::optional<std::string> key_;
  std::string kid_;
  std::size_t count_ = 0;
  std::optional<json::Value> first_id_;
  json::Value first_prev_hash_;
  std::optional<json::Value> last_id_;
  json::Value head_hash_;
  std::vector<Finding> findings_;
  std::size_t finding_count_ = 0;
  std::size_t checkpoints_ = 0;
  std::size_t redactions_ = 0;
  json::Value last_checkpoint_;
  std::size_t valid_ = 0;
  std::size_t invalid_ = 0;
  std::size_t unchecked_ = 0;
  json::Value anchor_;  // null when none is pinned
  std::string anchor_state_;
  std::string scratch_;
};

// A checker with `start_prev` and `key`, pinned to `anchor` when given, fed every row in order.
[[nodiscard]] json::Value verify_rows(const json::Array& rows,
                                      std::optional<std::string> start_prev = std::string(GENESIS),
                                      std::optional<std::string> key = std::nullopt,
                                      const json::Value* anchor = nullptr);

}  // namespace vantrel::auditchain
