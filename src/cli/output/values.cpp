/*
 * Turns JSON answers into the pieces the commands print. items_of picks the list out of an answer,
 * rows_of projects its records to rows through dotted member paths, and both join functions build
 * on text_of to turn each element into text. Lookups are forgiving: a value of the wrong shape
 * gives null, an empty result or the caller's fallback text instead of an error.
 */
#include "cli/output/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

// The member at a dotted path ("owner.name"), or null when any step is absent.
json::Value member_at(const json::Value& record, std::string_view path) {
  const json::Value* cur = &record;
  while (true) {
    std::size_t dot = path.find('.');
    // For "owner.name" the first pass finds the dot at 5, looks up "owner" and drops 6 characters,
    // leaving "name" for the second. Without a dot, substr takes the whole rest. A key that itself
    // contains a dot is therefore not reachable.
    const json::Value* next = cur->find(path.substr(0, dot));
    if (next == nullptr) return json::Value();
    if (dot == std::string_view::npos) return *next;
    cur = next;
    path.remove_prefix(dot + 1);
  }
}

}  // namespace

bool structured(std::string_view fmt) { return fmt == "json" || fmt == "yaml"; }

std::vector<Row> rows_of(const json::Value& records, const std::vector<std::string>& columns) {
  std::vector<Row> rows;
  if (!records.is_array()) return rows;
  rows.reserve(records.size());
  for (const json::Value& record : records.as_array()) {
    Row row;
    row.reserve(columns.size());
    for (const std::string& column : columns) row.push_back(member_at(record, column));
    rows.push_back(std::move(row));
  }
  return rows;
}

const json::Value& items_of(const json::Value& answer, std::string_view key) {
  // Static, so the reference returned for an answer without a list stays valid after the call.
  static const json::Value empty = json::Value::array();
  if (answer.is_array()) return answer;
  const json::Value* items = answer.find(key);
  if (items != nullptr && items->is_array()) return *items;
  return empty;
}

// Returns by value so that a temporary answer does not leave the caller with a dangling reference;
// the list is moved out instead.
json::Value items_of(json::Value&& answer, std::string_view key) {
  if (answer.is_array()) return std::move(answer);
  json::Value* items = answer.find(key);
  if (items != nullptr && items->is_array()) return std::move(*items);
  return json::Value::array();
}

std::string text_of(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_null()) return "";
  return cell(v);
}

std::string join(const json::Value& list, std::string_view separator, std::string_view when_empty) {
  if (!list.is_array() || list.as_array().empty()) return std::string(when_empty);
  std::string out;
  for (std::size_t i = 0; i < list.as_array().size(); ++i) {
    const json::Value& item = list.as_array()[i];
    // Tests the index, not out, so an empty first element keeps its place: "" and "a" with ", "
    // give ", a".
    if (i > 0) out += separator;
    out += text_of(item);
  }
  return out;
}

std::string join_outside(const Console& con, const json::Value& list, std::string_view separator,
                         std::string_view when_empty) {
  if (!list.is_array() || list.as_array().empty()) return std::string(when_empty);
  std::string out;
  for (std::size_t i = 0; i < list.as_array().size(); ++i) {
    if (i > 0) out += separator;
    out += redact(con, text_of(list.as_array()[i]));
  }
  return out;
}

bool truthy(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return false;
    case json::Type::Bool:
      return v.as_bool();
    case json::Type::Integer:
      // An integer outside int64 cannot be zero, so it counts as set without as_int being called
      // on it.
      return !v.fits_int64() || v.as_int() != 0;
    case json::Type::Double:
      return v.as_double() != 0.0;
    case json::Type::String:
      return !v.as_string().empty();
    case json::Type::Array:
    case json::Type::Object:
      return !v.empty();
  }
  return false;
}

// An empty or zero member is skipped like an absent one: with title "" and name "x", the keys
// title, name give "x".
json::Value first_of(const json::Value& record, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const json::Value& v = record[key];
    if (truthy(v)) return v;
  }
  return nullptr;
}

json::Value fixed(const json::Value& v, int decimals) {
  if (!v.is_number()) return v;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v.as_double());
  return std::string(buf);
}

std::vector<const json::Object::Member*> sorted_members(const json::Value& object) {
  std::vector<const json::Object::Member*> out;
  if (!object.is_object()) return out;
  for (const auto& m : object.as_object()) out.push_back(&m);
  std::sort(out.begin(), out.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

std::string words_joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string fixed_text(double d, int decimals) {
  if (!std::isfinite(d)) return "?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
  return buf;
}

std::string shortest(double d) {
  // Below 1e15 a whole double is exact and has at most 15 digits, so "%.0f" prints it in full
  // within buf: 50.0 gives "50". Fractions, larger values, infinities and NaN go to format_double.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  return json::format_double(d);
}

}  // namespace vantrel::cli
