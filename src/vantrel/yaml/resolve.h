// Scalar typing for the YAML bridge (internal to src/vantrel/yaml).
//
// Plain scalars take their type from their text by the YAML 1.1 rules as a safe loader applies
// them (the grammar of each kind is in resolve.cpp); explicit standard tags force a type.
// The dumper asks the reverse question: may a string be written plain and still read back as
// that string, by this loader and by the other common YAML readers?
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantrel/json/value.h"

namespace vantrel::yaml::detail {

enum class PlainKind { Null, Bool, Int, Float, Timestamp, Merge, Value, String };

// The YAML 1.1 kind of a plain scalar's text. Timestamps, "<<" (merge) and "=" (value) are
// told apart so that callers can decide what they mean in their place.
PlainKind classify_plain(std::string_view text);

// The value of an untagged plain scalar: null, bool, integer (exact beyond int64), double or
// string (timestamps, "<<" and "=" stay text).
json::Value resolve_plain(std::string_view text);

// Whether `name` (the part after "tag:yaml.org,2002:") is a standard scalar tag this loader
// knows: str, int, float, bool, null, timestamp, binary (kept as its base64 text), merge, value.
bool is_scalar_tag(std::string_view name);

// The value of a scalar carrying the standard tag `name` (the part after
// "tag:yaml.org,2002:", e.g. "int"). nullopt when `text` cannot be read as that type;
// throws std::invalid_argument when `name` is not a scalar tag this loader knows.
std::optional<json::Value> construct_tagged(std::string_view name, std::string_view text);

// Whether `text`, written as a plain scalar, reads back as the string `text` under this
// loader, under YAML 1.2's core schema and under the looser YAML 1.1 grammars (y/n booleans,
// "1.2.3" floats). The emitter still decides whether plain is possible at all.
bool plain_reads_as_string(std::string_view text);

// The text a mapping key that is not a string becomes: "null", "true", "1", "1.5".
std::string key_text(const json::Value& key);

}  // namespace vantrel::yaml::detail
