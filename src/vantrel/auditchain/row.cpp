/*
 * Brings audit rows into one fixed byte form and hashes or signs it. Ids pass through
 * whole_number() first, so 12, "12" and 12.9 give the same row hash. row_hash() writes its
 * canonical text by hand, while signatures go through canonical() and HMAC in sign(). tombstone()
 * builds its signed body with tombstone_body(), and a checker has to rebuild that same body for
 * signature_ok() to succeed. Any change to the members or form of a body changes the hashes and
 * signatures made from it.
 */
#include "vantrel/auditchain/row.h"

#include <cmath>
#include <cstdio>

#include "vantrel/auditchain/constants.h"
#include "vantrel/crypto/digest.h"

namespace vantrel::auditchain {

namespace {

const json::Value& member(const json::Value& v, std::string_view key) { return v[key]; }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// " -007 " is trimmed, loses its sign and leading zeros, and comes back as -7. An empty text, a
// lone sign, or anything but digits after the sign, such as "1.0" or "1 2", gives nullopt.
std::optional<json::Value> whole_from_text(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  // The sign is dropped for zero, so "-0" and "000" both give plain 0 and hash alike.
  if (s == "0") return json::Value(0);
  std::string digits;
  digits.reserve(s.size() + 1);
  if (negative) digits.push_back('-');
  digits.append(s);
  return json::Value::integer(digits);
}

std::optional<json::Value> whole_from_double(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  double t = std::trunc(d);
  // 2^63: beyond it the value no longer fits an int64.
  if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
    // The upper bound is strict because 2^63 itself does not fit while -2^63 does; casting a
    // double out of range is undefined.
    return json::Value(static_cast<std::int64_t>(t));
  }
  // An integral double prints exactly with %.0f.
  char buf[400];
  // The largest finite double has 309 digits before the point, so the buffer holds it with sign
  // and terminator.
  std::snprintf(buf, sizeof buf, "%.0f", t);
  return json::Value::integer(buf);
}

json::Value required_whole(const json::Value& id) {
  auto w = whole_number(id);
  if (!w) throw UnreadableId("the row's id is not a whole number");
  return std::move(*w);
}

}  // namespace

std::optional<json::Value> whole_number(const json::Value& id) {
  switch (id.type()) {
    case json::Type::Integer:
      return id;
    case json::Type::Bool:
      return json::Value(id.as_bool() ? 1 : 0);
    case json::Type::Double:
      return whole_from_double(id.as_double());
    case json::Type::String:
      return whole_from_text(id.as_string());
    default:
      return std::nullopt;
  }
}

int compare_whole(const json::Value& a, const json::Value& b) {
  if (a.fits_int64() && b.fits_int64()) {
    std::int64_t x = a.as_int(), y = b.as_int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Reached when at least one side is outside int64. Comparing by length and then by text gives
  // numeric order only while the digits carry no leading zeros, which whole_from_text() strips.
  // With equal signs the longer text has the larger magnitude, and for negatives the result is
  // flipped.
  std::string x = a.integer_text(), y = b.integer_text();
  bool xneg = !x.empty() && x[0] == '-', yneg = !y.empty() && y[0] == '-';
  if (xneg != yneg) return xneg ? -1 : 1;
  int magnitude;
  if (x.size() != y.size()) {
    magnitude = x.size() < y.size() ? -1 : 1;
  } else {
    int c = x.compare(y);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return xneg ? -magnitude : magnitude;
}

bool same_value(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) {
    // Integers are compared exactly; going through double would make large neighbours such as 2^53
    // and 2^53 + 1 equal.
    if (a.is_integer() && b.is_integer()) return compare_whole(a, b) == 0;
    return a.as_double() == b.as_double();
  }
  return a == b;
}

std::string display_text(const json::Value& v) {
  if (v.is_null()) return "?";
  return v.is_string() ? v.as_string() : json::write_compact(v);
}

bool is_empty(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return true;
    case json::Type::Bool:
      return !v.as_bool();
    case json::Type::Integer:
      // An integer too big for int64 cannot be zero, so as_int() is called only when the value
      // fits.
      return v.fits_int64() && v.as_int() == 0;
    case json::Type::Double:
      return v.as_double() == 0.0;
    case json::Type::String:
      return v.as_string().empty();
    case json::Type::Array:
    case json::Type::Object:
      return v.size() == 0;
  }
  return false;
}

json::Value decode_detail(const json::Value& detail) {
  if (!detail.is_string()) return detail;
  try {
    // One layer is decoded: the text "12" becomes the number 12, but a text holding a quoted JSON
    // string becomes that string and is not parsed again.
    return json::parse(detail.as_string());
  } catch (const json::ParseError&) {
    return detail;
  }
}

json::Value decode_detail_bytes(std::string_view bytes) {
  return decode_detail(json::Value(json::decode_utf8_lossy(bytes)));
}

// The link comes from the `prev_hash` argument; a prev_hash member in the row itself is not looked
// at. The id is read before scratch is cleared, so an unreadable id throws with the buffer
// untouched.
std::string row_hash(const json::Value& row, const json::Value& prev_hash, std::string& scratch) {
  // The members in canonical (sorted) order, written in place instead of building the object.
  json::Value id = required_whole(member(row, "id"));
  const json::Value& detail = member(row, "detail");
  scratch.clear();
  // The keys are spelled out in sorted order, so a new hashed member has to go in at its sorted
  // place, or the text stops matching the canonical object.
  scratch.append("{\"action\":");
  json::append_canonical(scratch, member(row, "action"));
  scratch.append(",\"actor\":");
  json::append_canonical(scratch, member(row, "actor"));
  scratch.append(",\"detail\":");
  if (detail.is_string()) {
    // A detail held as JSON text is hashed as the value it holds, written straight from the
    // text (no tree); text that is not JSON stays a string. The writer leaves scratch as it
    // was when it throws.
    try {
      json::append_canonical_text(scratch, detail.as_string());
    } catch (const json::ParseError&) {
      json::append_canonical(scratch, detail);
    }
  } else {
    json::append_canonical(scratch, detail);
  }
  scratch.append(",\"id\":");
  json::append_canonical(scratch, id);
  scratch.append(",\"prev_hash\":");
  json::append_canonical(scratch, prev_hash);
  scratch.append(",\"ts\":");
  json::append_canonical(scratch, member(row, "ts"));
  scratch.push_back('}');
  // One hasher per thread, so hashing a row does not create and free a digest context.
  thread_local crypto::Sha256 hasher;
  // The digest is fed only once the whole text is built, so an exception above leaves no half-fed
  // hasher for the next row on this thread.
  hasher.update(scratch);
  return crypto::hex(hasher.finish());
}

std::string row_hash(const json::Value& row, const json::Value& prev_hash) {
  std::string scratch;
  return row_hash(row, prev_hash, scratch);
}

// Only the id is normalised. A detail held as text is copied as text, not decoded.
json::Value chain_row(const json::Value& row) {
  json::Object out;
  out.reserve(CHAIN_FIELDS.size());
  for (std::string_view field : CHAIN_FIELDS) {
    if (field == "id") {
      out.set("id", required_whole(member(row, "id")));
    } else {
      out.set(std::string(field), member(row, field));
    }
  }
  return out;
}

std::string key_id(std::string_view key) {
  return crypto::hex(crypto::hmac_sha256(key, KEY_ID_LABEL)).substr(0, 16);
}

std::string sign(std::string_view key, const json::Value& body) {
  return crypto::hex(crypto::hmac_sha256(key, canonical(body)));
}

bool signature_ok(std::string_view key, const json::Value& body, const json::Value& sig) {
  if (!sig.is_string()) return false;
  // The comparison is on the hex text, so the right digest in uppercase does not match.
  return crypto::constant_time_equal(sig.as_string(), sign(key, body));
}

// Copies just these three members, so anything else in the detail stays outside the checkpoint's
// signature.
json::Value checkpoint_body(const json::Value& detail) {
  json::Object out;
  out.set("head_id", member(detail, "head_id"));
  out.set("head_hash", member(detail, "head_hash"));
  out.set("at", member(detail, "at"));
  return out;
}

json::Value unsigned_record(const json::Value& record, std::string_view field) {
  json::Value copy = record;
  if (copy.is_object()) copy.as_object().erase(field);
  return copy;
}

// The detail is not decoded here: a row whose detail is still JSON text yields nullptr, so decode
// it first.
const json::Value* redaction_of(const json::Value& row) {
  const json::Value* detail = row.find("detail");
  if (detail == nullptr || !detail->is_object()) return nullptr;
  const json::Value* tomb = detail->find(REDACTED_KEY);
  return tomb != nullptr && tomb->is_object() ? tomb : nullptr;
}

json::Value tombstone_body(const json::Value& row, const json::Value& tombstone) {
  json::Object out;
  out.set("id", required_whole(member(row, "id")));
  out.set("ts", member(row, "ts"));
  out.set("action", member(row, "action"));
  out.set("actor", member(row, "actor"));
  // The tombstone is left out because it carries the signature itself. The body therefore comes
  // out the same whether or not the tombstone has already been placed in the detail.
  out.set("detail", unsigned_record(member(row, "detail"), REDACTED_KEY));
  out.set("prev_hash", member(row, "prev_hash"));
  out.set("row_hash", member(tombstone, "row_hash"));
  out.set("original", member(tombstone, "original"));
  out.set("at", member(tombstone, "at"));
  out.set("job", member(tombstone, "job"));
  return out;
}

// The detail is signed as held, without decoding, so JSON text and its parsed value give different
// digests. Call it while the row still has its content, with the detail in the same form each
// time.
std::string original_digest(const json::Value& row, std::string_view key) {
  json::Object content;
  content.set("actor", member(row, "actor"));
  content.set("detail", member(row, "detail"));
  return sign(key, content);
}

json::Value tombstone(const json::Value& row, std::string_view original, std::string_view key,
                      const json::Value& at, const json::Value& job) {
  json::Object tomb;
  // Takes the hash stored in the row rather than computing one, since the redacted content would
  // no longer give it.
  tomb.set("row_hash", member(row, "row_hash"));
  tomb.set("original", json::Value(original));
  tomb.set("at", at);
  tomb.set("job", job);
  // Built from the four members set so far; tombstone_body() does not pick up key_id or sig, so
  // adding them afterwards leaves the signed body unchanged.
  json::Value body = tombstone_body(row, tomb);
  tomb.set("key_id", key_id(key));
  tomb.set("sig", sign(key, body));
  return tomb;
}

}  // namespace vantrel::auditchain
