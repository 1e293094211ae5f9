// YAML over libyaml, into and out of JSON values.
//
// Loading is what a safe YAML 1.1 loader does: implicit typing of plain scalars (null: ~, null,
// Null, NULL, empty; booleans yes/no/true/false/on/off in lower, Capitalised and UPPER forms;
// integers: signed decimal with underscores, 0b binary, leading-0 octal, 0x hex, sexagesimal
// such as 1:30; floats: forms with a point, exponents, .inf/.nan variants; timestamps kept as
// their text), quoted scalars are strings, anchors, aliases and merge keys resolved, the
// standard tags accepted and any other tag refused.
//
// Dumping writes block style, members in their own order, indentation 2, non-ASCII as is,
// strings holding a line feed as literal blocks, a string plain only when it reads back as the
// same string. load(dump(v)) == v.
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
  YamlError(const std::string& what, std::size_t line)
      : std::runtime_error(what), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// Bounds on what one document may build. Aliases copy the node they name, so a small text can
// stand for a huge tree; past either bound loading fails with YamlError.
struct LoadLimits {
  std::size_t max_nodes = 10'000'000;  // scalars and collections, aliases expanded
  std::size_t max_depth = 1000;        // nested sequences and mappings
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
