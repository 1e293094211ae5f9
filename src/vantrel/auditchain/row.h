// Audit rows: the canonical byte form, the row hash, the exported row form, redaction
// tombstones and the HMAC-SHA-256 signatures and key ids of the evidence formats.
//
// Every function here is pure and thread-safe; hashes and signatures made by the instance must
// reproduce byte for byte. A row is a JSON object; the chain covers CHAIN_FIELDS. A signed body
// is the value whose canonical form is signed; an object signed "without its signature member"
// still carries its key_id and every other member.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantrel/json/json.h"
#include "vantrel/json/value.h"

namespace vantrel::auditchain {

// Raised when a row's id has no whole-number reading; callers hand over only readable rows.
class UnreadableId : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The canonical form of a value: no whitespace, keys sorted by code point, ASCII only.
inline std::string canonical(const json::Value& value) { return json::write_canonical(value); }

// The whole-number reading of an id: an integer unchanged, true/false as 1/0, a finite double
// cut toward zero, text holding an optionally signed decimal integer (surrounding white space
// allowed) parsed. nullopt for anything else.
[[nodiscard]] std::optional<json::Value> whole_number(const json::Value& id);
// Orders two whole numbers of any size: negative, zero or positive like a <=> b.
// REQUIRES: both are integers.
[[nodiscard]] int compare_whole(const json::Value& a, const json::Value& b);
// Equality as the checks read it: numbers compare by value (12 equals 12.0), all else as
// json::Value equality.
[[nodiscard]] bool same_value(const json::Value& a, const json::Value& b);
// A value as a message shows it: text as itself, null as "?", anything else as compact JSON.
[[nodiscard]] std::string display_text(const json::Value& v);
// Whether a value counts as empty: null, false, zero, or an empty text, array or object.
[[nodiscard]] bool is_empty(const json::Value& v);

// The detail column as a reader gets it back: text that parses as JSON becomes the parsed
// value, other text stays; any other value is returned unchanged.
[[nodiscard]] json::Value decode_detail(const json::Value& detail);
// The same for raw column bytes: decoded as UTF-8 (invalid sequences become U+FFFD) first.
[[nodiscard]] json::Value decode_detail_bytes(std::string_view bytes);

// Lowercase hex SHA-256 of the canonical object of the HASHED_FIELDS (absent ones null, id as
// its whole-number reading, detail decoded) plus `prev_hash`. Throws UnreadableId.
[[nodiscard]] std::string row_hash(const json::Value& row, const json::Value& prev_hash);
// As row_hash, appending the canonical text hashed to `scratch` (cleared first), so a caller on
// a hot loop reuses one buffer.
[[nodiscard]] std::string row_hash(const json::Value& row, const json::Value& prev_hash,
                                   std::string& scratch);

// The row reduced to CHAIN_FIELDS (absent ones null), id as its whole-number reading.
// Throws UnreadableId.
[[nodiscard]] json::Value chain_row(const json::Value& row);

// First 16 hex characters of HMAC-SHA-256 under `key` of KEY_ID_LABEL.
[[nodiscard]] std::string key_id(std::string_view key);
// Lowercase hex HMAC-SHA-256 under `key` of canonical(body).
[[nodiscard]] std::string sign(std::string_view key, const json::Value& body);
// True only when `sig` is text equal to sign(key, body), compared in constant time.
[[nodiscard]] bool signature_ok(std::string_view key, const json::Value& body,
                                const json::Value& sig);

// {head_id, head_hash, at} of a checkpoint's detail (absent ones null).
[[nodiscard]] json::Value checkpoint_body(const json::Value& detail);
// A copy of the object without member `field` (the record's signed body).
[[nodiscard]] json::Value unsigned_record(const json::Value& record,
                                          std::string_view field = "sig");

// The tombstone of a redacted row (detail._redacted when both are objects), or nullptr.
// The pointer refers into `row`.
[[nodiscard]] const json::Value* redaction_of(const json::Value& row);
// The object a tombstone signs: the row's id (whole), ts, action, actor, detail without
// _redacted, prev_hash, and the tombstone's row_hash, original, at, job. Throws UnreadableId.
[[nodiscard]] json::Value tombstone_body(const json::Value& row, const json::Value& tombstone);
// sign(key, {actor, detail}) of the row: the commitment to its content before redaction.
[[nodiscard]] std::string original_digest(const json::Value& row, std::string_view key);
// The tombstone for `row` as it reads after redaction: row_hash, original, at, job, key_id, sig.
// For a second redaction pass the first tombstone's `original`. Throws UnreadableId.
[[nodiscard]] json::Value tombstone(const json::Value& row, std::string_view original,
                                    std::string_view key, const json::Value& at,
                                    const json::Value& job);

}  // namespace vantrel::auditchain
