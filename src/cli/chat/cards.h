// A playground turn's steps and the cards of a held change or a SAP call, as terminal lines.
//
// Pure functions: they take the server's JSON objects and return text or lines, printing
// nothing. The Console decides whether colour is painted (paint(), Stream::Out) and holds the
// secrets masked in the server's texts (redact_value()). Every piece of server text in a
// returned line has been masked and through visible(), so a line can go to a terminal as it
// is; the painting and the rest of the words are this module's own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/base/console.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// Tool name to the verb step lines show ("query" -> "look up"); the sample systems show the
// same verbs.
extern const std::map<std::string, std::string, std::less<>> VERB;

// A short outcome phrase for a tool step: "held for approval", "refused", "failed: ...",
// "{n} record(s)", "done", or the status word itself. Server text is returned as it came.
std::string _result_word(const json::Value& step);

// The line of one step ("  ● look up Problem · Priority in 1|2  → 2 records"), or nothing
// for a step not worth showing (a guardrail that held nothing, another type, no name).
std::optional<std::string> step_line(const Console& con, const json::Value& step);

// The filters of a query step as readable text ("Category eq Network, per group"); empty
// when there are none. Server text is returned as it came.
std::string _filters(const json::Value& args);

// A value as one line: objects and arrays as sorted one-line JSON, any other value its text.
std::string _flat(const json::Value& value);

// An approval as a card, one line each; `mine` tells whether the person decides it.
std::vector<std::string> approval_card(const Console& con, const json::Value& record, bool mine);

// A SAP confirmation as a card, one line each.
std::vector<std::string> sap_card(const Console& con, const json::Value& item);

}  // namespace vantrel::cli
