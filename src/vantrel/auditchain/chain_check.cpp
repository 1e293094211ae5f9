/*
 * Walks rows in order, holding each one against the hash, id and pending anchor carried over from
 * earlier, and turns each mismatch into a finding. prepare_row does the hashing without touching
 * the checker; feed takes its result and passes checkpoint and redacted rows on to their own
 * checks. Signatures that are present are judged and counted in one place, while the callers
 * decide which outcomes become findings. The report settles an anchor still pending before it
 * reads the finding count, so it has to come last.
 */
#include "vantrel/auditchain/chain_check.h"

#include <cstddef>
#include <utility>

#include "vantrel/auditchain/row.h"

namespace vantrel::auditchain {

namespace {

// The state of an anchor still waiting for a verdict. resume, feed and report act on the anchor
// only while it holds, so a pinned anchor is settled once.
constexpr std::string_view PENDING = "pending";

bool is_checkpoint(const json::Value& row) {
  const json::Value& action = row["action"];
  return action.is_string() && action.as_string() == CHECKPOINT_ACTION;
}

// "#" and the id's digits.
std::string numbered(const json::Value& id) {
  std::string out = "#";
  out += id.integer_text();
  return out;
}

json::Value optional_value(const std::optional<json::Value>& v) { return v ? *v : json::Value(); }

}  // namespace

json::Value Finding::to_json() const {
  json::Object out;
  out.set("kind", kind);
  out.set("id", id);
  out.set("message", message);
  return out;
}

const char* signature_state_name(SignatureState s) {
  switch (s) {
    case SignatureState::valid:
      return "valid";
    case SignatureState::invalid:
      return "invalid";
    // Leaves through the final return, which also serves a value outside the enum.
    case SignatureState::unchecked:
      break;
  }
  return "unchecked";
}

std::optional<PreparedRow> prepare_row(json::Value row, std::string& scratch) {
  if (!row.is_object()) return std::nullopt;
  const json::Value& view = row;  // const lookups: a non-const [] would add members
  auto rid = whole_number(view["id"]);
  if (!rid) return std::nullopt;
  PreparedRow out;
  out.rid = std::move(*rid);
  out.checkpoint = is_checkpoint(row);
  // Only the yes or no is kept; feed looks the tombstone up again in the stored row.
  out.redacted = redaction_of(row) != nullptr;
  const json::Value& prev = view["prev_hash"];
  const json::Value& stated = view["row_hash"];
  // A row skipped here is never reported as edited: feed sends it to the unchained or the
  // redaction branch before it looks at the hash result.
  if (!out.redacted && !is_empty(prev) && !is_empty(stated)) {
    // The hash is computed over the prev_hash the row itself states, so a broken link and changed
    // content show up separately. If row 5 is deleted, row 6 still matches its own hash and only
    // its link fails. A stated hash that is not a string counts as differing.
    bool same = stated.is_string() && row_hash(row, prev, scratch) == stated.as_string();
    out.hash = same ? PreparedRow::Hash::matches : PreparedRow::Hash::differs;
  }
  if (out.checkpoint || out.redacted) {
    // Copied, not moved, because check_redaction and check_checkpoint read these members from the
    // kept row as well.
    out.prev_hash = prev;
    out.row_hash = stated;
    out.row = std::move(row);
  } else {
    json::Object& members = row.as_object();
    if (json::Value* v = members.find("prev_hash")) out.prev_hash = std::move(*v);
    if (json::Value* v = members.find("row_hash")) out.row_hash = std::move(*v);
  }
  return out;
}

ChainCheck::ChainCheck(std::optional<std::string> start_prev, std::optional<std::string> key) {
  if (start_prev) expected_prev_ = json::Value(std::move(*start_prev));
  if (key && !key->empty()) {
    // The id is derived before the key is moved away. With no key, kid_ stays empty and key_
    // unset, which makes signature() answer unchecked.
    kid_ = key_id(*key);
    key_ = std::move(key);
  }
}

void ChainCheck::find(std::string_view kind, json::Value row_id, std::string message) {
  ++finding_count_;
  if (findings_.size() < MAX_FINDINGS) {
    findings_.push_back(Finding{std::string(kind), std::move(row_id), std::move(message)});
  }
}

void ChainCheck::find_at(std::size_t mark, std::string_view kind, json::Value row_id,
                         std::string message) {
  ++finding_count_;
  // Had it been made then, it would have been kept only while fewer than MAX_FINDINGS were;
  // a finding it pushes past the limit would not have been kept either.
  if (mark >= MAX_FINDINGS) return;
  // The position is in range: mark is below the limit and at most the number of findings made, so
  // it is at most the number kept. With 200 kept and a mark of 3, the finding lands at index 3 and
  // the last of the 201 is dropped.
  findings_.insert(findings_.begin() + static_cast<std::ptrdiff_t>(mark),
                   Finding{std::string(kind), std::move(row_id), std::move(message)});
  if (findings_.size() > MAX_FINDINGS) findings_.pop_back();
}

SignatureState ChainCheck::signature(const json::Value& body, const json::Value& sig,
                                     const json::Value& kid) {
  // A signature under another key id may come from a legitimately replaced vault key, so it
  // is not called invalid; callers that hold a key treat unchecked ones as a failure.
  if (!key_ || !kid.is_string() || kid.as_string() != kid_) {
    // Only the count changes here. check_redaction turns this outcome into an unverified finding,
    // while pin and check_checkpoint report nothing for it.
    ++unchecked_;
    return SignatureState::unchecked;
  }
  if (signature_ok(*key_, body, sig)) {
    ++valid_;
    return SignatureState::valid;
  }
  ++invalid_;
  return SignatureState::invalid;
}

void ChainCheck::resume(const json::Value& prev_hash, const json::Value& last_id) {
  expected_prev_.reset();
  if (!prev_hash.is_null()) expected_prev_ = prev_hash;
  // An id that is not an integer leaves last_id_ empty, so the next row is not tested for order.
  last_id_.reset();
  if (last_id.is_integer()) last_id_ = last_id;
  // Compares with the new end of the range, so last_id_ must be set first. An anchor at 40 with a
  // range ending at 50 becomes archived without a hash comparison, as its row was not fed.
  if (anchor_state_ == PENDING && last_id_ && compare_whole(*last_id_, anchor_["id"]) >= 0) {
    anchor_state_ = "archived";
  }
}

void ChainCheck::pin(const json::Value& anchor) {
  if (!anchor.is_object() || !anchor["id"].is_integer() || !anchor["row_hash"].is_string()) {
    find("anchor", json::Value(),
         "the checkpoint anchor kept outside the database cannot be read, so nothing proves "
         "which chain this is");
    // anchor_ stays null, so the report shows no anchor, yet the finding still makes ok false.
    return;
  }
  anchor_ = anchor;
  anchor_state_ = PENDING;
  // A bad signature does not drop the anchor: it stays pending and the chain is still held to it.
  if (signature(unsigned_record(anchor), anchor["sig"], anchor["key_id"]) ==
      SignatureState::invalid) {
    find("forged", anchor["id"],
         "the anchor for checkpoint #" + anchor["id"].integer_text() +
             " carries a signature this instance's key did not make");
  }
}

void ChainCheck::feed(const json::Value& row) {
  auto prepared = prepare_row(row, scratch_);
  // Thrown before any walk state changes, so the refused row leaves no trace in the counts.
  if (!prepared) throw UnreadableId("the row's id is not a whole number");
  feed(std::move(*prepared));
}

void ChainCheck::feed(PreparedRow&& p) {
  // A reference into p, so the moves at the end of this method must stay after the last use of the
  // id and hashes.
  const json::Value& rid = p.rid;
  auto rid_text = [&rid] { return numbered(rid); };
  if (!first_id_) {
    first_id_ = rid;
    first_prev_hash_ = p.prev_hash;
  }
  // Equal ids count as out of order too. After row 7, a 7 or a 5 is reported, while a 9 passes
  // here and the gap is left to the link check.
  if (last_id_ && compare_whole(rid, *last_id_) <= 0) {
    find("reordered", rid,
         rid_text() + " appears after " + numbered(*last_id_) + " — the rows are out of order");
  }
  // Such a row skips the link and content checks, so it yields one finding here instead of
  // several.
  if (is_empty(p.prev_hash) || is_empty(p.row_hash)) {
    find("unchained", rid,
         rid_text() + " carries no hash, so nothing proves it is what was written");
  } else {
    // The link is tested against the hash the previous row stated, not a recomputed one, so an
    // edited row is not also reported as a break at its successor.
    if (expected_prev_ && !same_value(*expected_prev_, p.prev_hash)) {
      std::string where = last_id_ ? numbered(*last_id_) : std::string("the start of the chain");
      find("missing", rid,
           rid_text() + " does not link to " + where +
               " — a row was deleted, inserted or moved here");
    }
    if (p.redacted) {
      check_redaction(p.row, *redaction_of(p.row), rid.integer_text());
    } else {
      if (p.hash != PreparedRow::Hash::matches) {
        find("edited", rid,
             rid_text() +
                 " was changed after it was written — its content no longer matches its hash");
      }
    }
  }
  // Must run before last_id_ moves on, since the checkpoint's head_id is compared with the row
  // before it.
  if (p.checkpoint) check_checkpoint(p.row, rid.integer_text());
  // Reaching a higher id settles the anchor as well: with an anchor at 40, a row 41 arriving while
  // it is pending means 40 was passed over, and reach_anchor marks it broken.
  if (anchor_state_ == PENDING && compare_whole(rid, anchor_["id"]) >= 0) {
    reach_anchor(&rid, &p.row_hash);
  }
  head_hash_ = p.row_hash;
  // After a row with a null hash nothing is expected, so the next row's link goes unchecked.
  expected_prev_.reset();
  if (!p.row_hash.is_null()) expected_prev_ = std::move(p.row_hash);
  last_id_ = std::move(p.rid);
  ++count_;
}

void ChainCheck::check_redaction(const json::Value& row, const json::Value& tomb,
                                 const std::string& rid) {
  // The content no longer matches the hash it was written with, so the row is held to its
  // tombstone instead.
  ++redactions_;
  const json::Value id = json::Value::integer(rid);
  // The next row links to the row's stated hash, so the tombstone has to name the same one. On a
  // mismatch the signature is neither checked nor counted.
  if (!same_value(tomb["row_hash"], row["row_hash"])) {
    find("edited", id,
         "#" + rid + "'s redaction tombstone names a hash the row was not written with");
    return;
  }
  // Counted as invalid directly, without signature(), so a missing signature is reported as forged
  // even when no key is held.
  if (is_empty(tomb["sig"])) {
    ++invalid_;
    find("forged", id,
         "#" + rid +
             " was redacted without a signed tombstone — an edit made to look like an erasure");
    return;
  }
  switch (signature(tombstone_body(row, tomb), tomb["sig"], tomb["key_id"])) {
    case SignatureState::invalid:
      find("forged", id,
           "#" + rid +
               "'s redaction tombstone carries a signature this instance's key did not make — "
               "the row was edited after it was redacted, or the tombstone was forged");
      break;
    case SignatureState::unchecked:
      find("unverified", id,
           "#" + rid +
               " was redacted in place and its tombstone cannot be checked without the evidence "
               "key it was signed with — its content is not verified");
      break;
    case SignatureState::valid:
      break;
  }
}

void ChainCheck::check_checkpoint(const json::Value& row, const std::string& rid) {
  ++checkpoints_;
  static const json::Value EMPTY = json::Value::object();
  // Without an object in detail the lookups run on an empty one. It is static so that the
  // reference stays valid and no copy is made.
  const json::Value& detail = row["detail"].is_object() ? row["detail"] : EMPTY;
  const json::Value id = json::Value::integer(rid);
  // A checkpoint written after row 41 must name 41 as head_id and repeat its own prev_hash as
  // head_hash. The id is not compared when no earlier id is known.
  if (!same_value(detail["head_hash"], row["prev_hash"]) ||
      (last_id_ && !same_value(detail["head_id"], *last_id_))) {
    find("checkpoint", id,
         "checkpoint #" + rid +
             " signed a different chain head — the history before it was rewritten");
  }
  // Starts as invalid so that a checkpoint without a signature is shown that way in the report.
  SignatureState state = SignatureState::invalid;
  if (is_empty(detail["sig"])) {
    ++invalid_;
    find("forged", id, "checkpoint #" + rid + " carries no signature");
  } else {
    state = signature(checkpoint_body(detail), detail["sig"], detail["key_id"]);
    if (state == SignatureState::invalid) {
      find("forged", id,
           "checkpoint #" + rid + " carries a signature this instance's key did not make");
    }
  }
  json::Object last;
  last.set("id", id);
  last.set("head_id", detail["head_id"]);
  last.set("at", detail["at"]);
  last.set("signature", signature_state_name(state));
  // Each checkpoint replaces the one before, including one that just failed its checks.
  last_checkpoint_ = std::move(last);
}

void ChainCheck::reach_anchor(const json::Value* rid, const json::Value* stated_hash) {
  const json::Value& id = anchor_["id"];
  // A null rid means the walk ended before the anchor's id was reached, which falls through to
  // broken.
  if (rid != nullptr && compare_whole(*rid, id) == 0 && stated_hash != nullptr &&
      *stated_hash == anchor_["row_hash"]) {
    anchor_state_ = "matched";
    return;
  }
  anchor_state_ = "broken";
  find("anchor", id,
       "the chain no longer passes through checkpoint #" + id.integer_text() +
           ", anchored outside the database at " + display_text(anchor_["at"]) +
           " — the history before it was rewritten, or its checkpoints deleted");
}

json::Value ChainCheck::report() {
  // Comes before ok and finding_count are read, because a broken anchor adds a finding.
  if (anchor_state_ == PENDING) reach_anchor(nullptr, nullptr);
  json::Object out;
  out.set("ok", finding_count_ == 0);
  out.set("rows", count_);
  out.set("first_id", optional_value(first_id_));
  out.set("last_id", optional_value(last_id_));
  out.set("first_prev_hash", first_prev_hash_);
  out.set("head_hash", head_hash_);
  json::Array findings;
  findings.reserve(findings_.size());
  for (const Finding& f : findings_) findings.push_back(f.to_json());
  out.set("findings", std::move(findings));
  out.set("finding_count", finding_count_);
  json::Object checkpoints;
  checkpoints.set("count", checkpoints_);
  checkpoints.set("last", last_checkpoint_);
  out.set("checkpoints", std::move(checkpoints));
  out.set("redactions", redactions_);
  json::Object signatures;
  signatures.set("valid", valid_);
  signatures.set("invalid", invalid_);
  signatures.set("unchecked", unchecked_);
  out.set("signatures", std::move(signatures));
  out.set("key_id", kid_);
  if (anchor_.is_null()) {
    out.set("anchor", json::Value());
  } else {
    json::Object anchor;
    anchor.set("id", anchor_["id"]);
    anchor.set("at", anchor_["at"]);
    anchor.set("state", anchor_state_);
    out.set("anchor", std::move(anchor));
  }
  return out;
}

json::Value verify_rows(const json::Array& rows, std::optional<std::string> start_prev,
                        std::optional<std::string> key, const json::Value* anchor) {
  ChainCheck check(std::move(start_prev), std::move(key));
  // Pinned before the first row, or rows at the anchor's id would pass without being compared. An
  // UnreadableId thrown by feed leaves here with no report made.
  if (anchor != nullptr) check.pin(*anchor);
  for (const json::Value& row : rows) check.feed(row);
  return check.report();
}

}  // namespace vantrel::auditchain
