// The "Needs you" list: which approvals are new since the last poll, the announcement of the
// first of them, the approval an item is about, and the inbox's blocks. Pure.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/app/spans.h"
#include "cli/app/text.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

// The object elements of a needs answer's "items".
std::vector<json::Value> needs_items(const json::Value& answer);

// The approvals among `items` that `seen` does not know, in order; none before the first poll
// has answered (`seen` is nothing). `seen` then holds every approval id of `items` (ids never
// leave it).
std::vector<json::Value> take_new_approvals(const std::vector<json::Value>& items,
                                            std::optional<std::set<std::string>>& seen);

// "{who} needs your approval: {what}" for one needs item.
std::string announcement(const json::Value& item);

// The id of the approval a needs item is about: its approval's "id", else its own id without
// the "approval:" prefix; as text, a number as its JSON text.
std::string approval_id(const json::Value& item);

// One approval block of the inbox.
struct InboxBlock {
  Spans first;                    // requester, "  HIGH RISK", the age
  std::string summary;            // "" when none
  std::string tool;               // "{tool} on {server}", "" when no tool
  std::vector<std::string> args;  // "  {field}: {json}", at most 8
  json::Value approval;           // what the buttons decide
};
// The server's texts in it go through `mask`; `approval` is the item's own.
InboxBlock inbox_block(const json::Value& item,
                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                       const Mask& mask = {});

// A value as JSON text in the members' own order with non-ASCII text kept: on one line with
// ", " and ": " when `indent` is 0, else indented by `indent` blanks.
std::string json_text(const json::Value& v, int indent = 0);

}  // namespace vantrel::cli::app
