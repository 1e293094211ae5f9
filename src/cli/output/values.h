// JSON values as the commands print them: rows of a table, the list inside an answer, text of a
// value, and the small projections the tables share, so that commands differing only in data
// differ only in data.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/output.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// Whether `fmt` prints the payload whole ("json" or "yaml"); anything else is a table.
bool structured(std::string_view fmt);

// One table row per record, the members named by `columns` in order (absent members null).
// A column may name a nested member with dots ("owner.name").
std::vector<Row> rows_of(const json::Value& records, const std::vector<std::string>& columns);

// The list in an answer that is either a list itself or an object holding it under `key`;
// an empty list for anything else. Of an lvalue, a reference into `answer` (or to a shared
// empty list), valid while `answer` is; of an rvalue, the list moved out of it.
const json::Value& items_of(const json::Value& answer, std::string_view key);
json::Value items_of(json::Value&& answer, std::string_view key);

// One table row per element of `list`, made by `row`; none when `fmt` prints the payload
// whole, since JSON and YAML output never show the rows.
template <class RowFn>
std::vector<Row> table_rows(std::string_view fmt, const json::Value& list, RowFn row);

// A value as message text: a string as it is, null as "", anything else as its table cell.
std::string text_of(const json::Value& v);

// The elements of a list, each as text_of, joined by `separator`; `when_empty` for an empty
// list or anything that is not a list.
std::string join(const json::Value& list, std::string_view separator,
                 std::string_view when_empty = "");
// join() of a list from the server for a line of orva's own: each element's text with the
// run's secrets masked (redact()), the separators and `when_empty` orva's words.
std::string join_outside(const Console& con, const json::Value& list, std::string_view separator,
                         std::string_view when_empty = "");

// Whether a value counts as set: false for null, false, 0, "" and empty lists or objects.
bool truthy(const json::Value& v);

// The first of `keys` whose member in `record` is truthy, or null (the "X, else Y" fallbacks
// of the table projections).
json::Value first_of(const json::Value& record, std::initializer_list<std::string_view> keys);

// A number with `decimals` fixed decimals ("0.800"); a value that is not a number unchanged.
json::Value fixed(const json::Value& v, int decimals);

// The members of an object sorted by key (nothing for anything but an object); pointers into
// `object`, which must outlive them.
std::vector<const json::Object::Member*> sorted_members(const json::Value& object);

// The words joined by single blanks (a query given as several arguments).
std::string words_joined(const std::vector<std::string>& words);

// A number in its shortest text, whole numbers without a fraction (50, not 50.0).
std::string shortest(double d);

// `d` with `decimals` fixed decimals ("1.5"), or "?" when it is not finite: a server's number
// beyond the double range (1e400) reads as an infinity, and no duration or count is one.
std::string fixed_text(double d, int decimals);

template <class RowFn>
std::vector<Row> table_rows(std::string_view fmt, const json::Value& list, RowFn row) {
  std::vector<Row> rows;
  if (structured(fmt) || !list.is_array()) return rows;
  rows.reserve(list.size());
  for (const json::Value& item : list.as_array()) rows.push_back(row(item));
  return rows;
}

}  // namespace vantrel::cli
