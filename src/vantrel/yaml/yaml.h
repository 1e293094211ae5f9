// YAML over libyaml, into and out of JSON values.
//
// Loading is what a safe YAML 1.1 loader does: implicit typing of plain scalars (null: ~, null,
// Null, NULL, empty; booleans yes/no/true/false/on/off in lower, Capitalised and UPPER forms;
// integers: signed decimal with underscores, 0b binary, leading-0 octal, 0x hex, sexagesimal
// such as 1:30; floats: forms with a point, exponents, .inf/.nan variants; timestamps kept as
// their text), quoted and block scalars are strings, anchors, aliases and merge keys resolved
// (explicit keys win over merged ones, and earlier mappings of a merged list over later ones),
// the standard tags (!!str, !!int, !!float, !!bool, !!null, !!map, !!seq, !!timestamp and
// !!binary as text, !!merge, !!omap, !!pairs, !!set) accepted and any other tag refused. A
// mapping key that is not a string becomes its JSON text (1 gives "1", true gives "true"). A key
// that a mapping already holds, written alike (a: 1, a: 2) or only read alike (1 and "1"), is
// refused with RepeatedKey: either way one of the two values would be lost without a word.
// Keys a merge (<<) brings in are not repeats: the mapping's own keys override them.
//
// Dumping writes block style (flow only for empty {} and []), members in their own order,
// indentation 2, libyaml's default width, non-ASCII as is, strings holding a line feed as
// literal blocks (quoted when a block cannot hold them), a string plain only when it reads
// back as the same string, doubles in a form that reads back as the same double (1.0e+16,
// .nan, -.inf). load(dump(v)) == v.
//
// No state is shared: calls may run on several threads at once.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.h"

namespace vantrel::yaml {

// A syntax error (libyaml's problem text and 1-based line) or a refused tag.
class YamlError : public std::runtime_error {
 public:
  YamlError(const std::string& what, std::size_t line) : std::runtime_error(what), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// A key given twice in one mapping: "yaml: line L, column C: key 'KEY' is repeated", at the
// second one.
class RepeatedKey : public YamlError {
 public:
  RepeatedKey(const std::string& key, std::size_t line, std::size_t column)
      : YamlError("yaml: line " + std::to_string(line) + ", column " + std::to_string(column) +
                      ": key '" + key + "' is repeated",
                  line),
        key_(key),
        column_(column) {}
  const std::string& key() const { return key_; }
  std::size_t column() const { return column_; }

 private:
  std::string key_;
  std::size_t column_;
};

// Bounds on what one document may build; past either, loading fails with YamlError. An alias
// copies the node it names, so a few lines of nested aliases can stand for billions of nodes.
struct LoadLimits {
  std::size_t max_alias_nodes = 1'000'000;  // nodes (scalars and collections) aliases copy
  std::size_t max_depth = 1000;             // nested sequences and mappings
};

// Every document of a stream, in order; an empty document gives null. An empty stream gives
// none. Throws YamlError.
[[nodiscard]] std::vector<json::Value> load_all(std::string_view text,
                                                const LoadLimits& limits = {});
// A stream holding at most one document: that document, or null when empty. Throws YamlError
// (also when the stream holds more than one document).
[[nodiscard]] json::Value load(std::string_view text, const LoadLimits& limits = {});
// The YAML text of `v`, ending in a line break. Throws YamlError when a string is not valid
// UTF-8 (a lone surrogate has no YAML form).
std::string dump(const json::Value& v);

// Text read as JSON when it parses as JSON, else as a single YAML document (hand-edited
// configuration files). Throws YamlError when it is neither.
[[nodiscard]] json::Value load_json_or_yaml(std::string_view text);

}  // namespace vantrel::yaml
