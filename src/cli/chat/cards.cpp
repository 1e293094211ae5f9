/*
 * Renders tool steps, approval requests and SAP confirmations, received as JSON, as coloured
 * terminal lines. step_line, approval_card and sap_card each mask their input with redact_value
 * first and read only the masked copy. Server text then goes through shown() before paint() adds
 * colour, so the colour codes never pass through shown(). _result_word, _filters and _flat do
 * neither, which leaves masking and shown() to whoever calls them.
 */
#include "cli/chat/cards.h"

#include "cli/chat/text.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

// Keyed by the bare tool name, after step_line has cut off any prefix ending in "__". A tool
// without an entry is still shown, under its own name.
const std::map<std::string, std::string, std::less<>> VERB = {
    {"query", "look up"},        {"get_record", "open"},      {"search_knowledge", "read policy"},
    {"update_record", "change"}, {"create_record", "create"}, {"send_email", "draft email"},
};

namespace {

using json::Value;

constexpr std::string_view DOT = "\u25CF";  // ●

// Server text for one line of a terminal.
std::string shown(std::string_view text) { return visible(text, Lines::Replace); }

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Takes the count as text, so an integer from the server can be used through integer_text()
// without a conversion.
std::string records(const std::string& n) { return n + (n == "1" ? " record" : " records"); }

// Lets callers look up fields without a type check first. The result is a reference, to `v` itself
// or to the static EMPTY, so it must not outlive `v`.
const Value& object_or_empty(const Value& v) {
  static const Value EMPTY = Value::object();
  return v.is_object() ? v : EMPTY;
}

// 0 and false are not blank: as old values on an approval card they are still shown as changed
// from.
bool blank(const Value& v) { return v.is_null() || (v.is_string() && v.as_string().empty()); }

}  // namespace

std::string _result_word(const Value& step) {
  // The order of the tests is the priority: "pending" and "denied" win over an error flag, and an
  // error wins over any result. step_line picks its warning colour from the first word returned
  // here, so "held", "refused" and "failed" must stay in step with it.
  const std::string status = text_of(step["status"]);
  const Value& failure = object_or_empty(step["failure"]);
  if (status == "pending") return "held for approval";
  if (status == "denied") return "refused";
  const Value& error = step["error"];
  if (status == "error" || (error.is_bool() && error.as_bool())) {
    const std::string message = text_of(failure["message"]);
    return "failed: " + (message.empty() ? std::string("the tool returned an error") : message);
  }
  Value result;
  if (const Value* r = step.find("result"); r != nullptr) {
    // A result may arrive as JSON inside a string: "[1,2]" is parsed and counts as 2 records,
    // while plain prose leaves `result` null and the status decides.
    if (r->is_string()) {
      try {
        result = json::parse(r->as_string());
      } catch (const std::exception&) {
        // Text that is not JSON counts as no result.
      }
    } else {
      result = *r;
    }
  }
  if (result.is_array()) return records(std::to_string(result.size()));
  if (result.is_object()) {
    // The first of these keys that holds a list wins, even an empty one, and "count" is read only
    // when none does: {"rows":[],"count":5} gives "0 records".
    for (const char* key : {"records", "results", "items", "value", "rows"}) {
      const Value& list = result[key];
      if (list.is_array()) return records(std::to_string(list.size()));
    }
    const Value& count = result["count"];
    if (count.is_integer()) return records(count.integer_text());
  }
  if (status.empty() || status == "ok" || status == "success" || status == "completed")
    return "done";
  return status;
}

std::string _filters(const Value& args) {
  std::vector<std::string> parts;
  const Value& filters = args["filters"];
  if (filters.is_array()) {
    for (const Value& f : filters.as_array()) {
      if (!f.is_object()) continue;
      const Value* op = f.find("op");
      std::string value;
      const Value& v = f["value"];
      if (v.is_array()) {
        for (const Value& item : v.as_array()) {
          if (!value.empty()) value += "|";
          value += text_of(item);
        }
      } else {
        value = text_of(v);
      }
      // A missing or null "op" reads as "eq". Field "status" with the values ["open","new"] gives
      // "status eq open|new"; a group_by of "region" then adds ", per region".
      parts.push_back(text_of(f["field"]) + " " +
                      (op == nullptr || op->is_null() ? std::string("eq") : text_of(*op)) + " " +
                      value);
    }
  }
  const std::string group_by = text_of(args["group_by"]);
  if (!group_by.empty()) parts.push_back("per " + group_by);
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

std::string _flat(const Value& value) {
  // Strings go out without JSON quotes; other values, such as numbers and lists, as compact JSON.
  if (value.is_string()) return value.as_string();
  return json::write_compact(value);
}

std::optional<std::string> step_line(const Console& con, const Value& raw) {
  // The server's texts masked before the line is built of them and of orva's own words.
  const Value step = redact_value(con, raw);
  const std::string type = text_of(step["type"]);
  if (type == "guardrail") {
    // A guardrail step gives a line only when it blocked something; otherwise the caller gets
    // nothing to print.
    const Value& blocked = step["blocked"];
    if (!(blocked.is_bool() && blocked.as_bool())) return std::nullopt;
    return "  " + paint(con, DOT, "yellow") +
           (text_of(step["direction"]) == "input" ? " guardrails held your message"
                                                  : " guardrails held the answer");
  }
  if (!type.empty() && type != "tool") return std::nullopt;
  std::string name = text_of(step["name"]);
  if (name.empty()) name = text_of(step["tool"]);
  if (name.empty()) return std::nullopt;
  // Searches from the end, so "crm__eu__query" becomes "query"; a name without "__" is kept whole.
  const std::size_t cut = name.rfind("__");
  const std::string tool = cut == std::string::npos ? name : name.substr(cut + 2);

  const Value& args =
      step["arguments"].is_object() ? step["arguments"] : object_or_empty(step["args"]);
  std::string what = text_of(args["object"]);
  if (what.empty()) what = text_of(args["table"]);
  const std::string id = text_of(args["id"]);
  // Trimming drops the leading space when there is no object or table, so the id then stands
  // alone.
  if (!id.empty() && tool != "query" && tool != "search") {
    what = std::string(trimmed(what + " " + id));
  }
  const std::string filters = tool == "query" ? _filters(args) : "";
  const std::string query = text_of(args["query"]);
  // Filters are added after the object name, but the text of a knowledge search replaces it.
  if (!filters.empty()) {
    what += " \u00B7 " + filters;
  } else if (tool == "search_knowledge" && !query.empty()) {
    what = "\u201C" + query + "\u201D";
  }

  std::string verb;
  if (auto v = VERB.find(tool); v != VERB.end()) {
    verb = v->second;
  } else {
    verb = tool;
    for (char& c : verb)
      if (c == '_') c = ' ';
  }
  std::string sub;
  const Value& is_sub = step["sub"];
  const std::string who = text_of(step["who"]);
  if (is_sub.is_bool() && is_sub.as_bool() && !who.empty()) sub = who + ": ";

  const std::string word = _result_word(step);
  const bool warn =
      word.starts_with("held") || word.starts_with("refused") || word.starts_with("failed");
  // Trimmed as a whole line, then the dot painted in place.
  const std::string line = rtrim("  " + std::string(DOT) + " " + sub + verb + " " + what);
  // Skips the two spaces and the dot's bytes at the start of `line`, since both are written again
  // here with the dot in colour.
  return "  " + paint(con, DOT, warn ? "yellow" : "green") + shown(line.substr(2 + DOT.size())) +
         "  " + paint(con, "\u2192 " + shown(word), "dim");
}

std::vector<std::string> approval_card(const Console& con, const Value& raw, bool mine) {
  const Value record = redact_value(con, raw);
  std::vector<std::string> lines;
  lines.push_back(
      paint(con, mine ? "  Waiting for your approval" : "  Waiting for an approver", "yellow"));
  const std::string summary = text_of(record["summary"]);
  if (!summary.empty()) lines.push_back("  " + shown(summary));
  const std::string tool = text_of(record["tool"]);
  if (!tool.empty()) {
    const std::string server = text_of(record["server"]);
    lines.push_back(
        paint(con, "  " + shown(tool) + (server.empty() ? "" : " on " + shown(server)), "dim"));
  }
  const Value& args = object_or_empty(record["arguments"]);
  const Value& before = object_or_empty(args["before"]);
  // The new values are the "after" object or, without one, every argument except "before". So
  // {"before":{"limit":5},"limit":9} shows "limit: 5 → 9".
  Value after = Value::object();
  if (args["after"].is_object()) {
    after = args["after"];
  } else {
    for (const auto& [k, v] : args.as_object())
      if (k != "before") after.set(k, v);
  }
  // Walks the new values only: a field found just in "before" gets no line, and one with no old
  // value, or a blank one, shows the new value alone.
  for (const auto& [field, v] : after.as_object()) {
    const Value* old = before.find(field);
    std::string line = "    " + shown(field) + ": ";
    if (old == nullptr || blank(*old)) {
      line += paint(con, shown(_flat(v)), "green");
    } else {
      line +=
          paint(con, shown(_flat(*old)), "red") + " \u2192 " + paint(con, shown(_flat(v)), "green");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> sap_card(const Console& con, const Value& raw) {
  const Value item = redact_value(con, raw);
  std::vector<std::string> lines;
  lines.push_back(paint(con, "  Confirm this SAP call", "yellow"));
  lines.push_back("  " + shown(text_of(item["summary"])));
  const Value& facts = item["facts"];
  if (facts.is_array()) {
    for (const Value& fact : facts.as_array()) {
      // A fact is a [label, value] pair; anything of another shape is skipped, which also keeps
      // at(0) and at(1) in range.
      if (!fact.is_array() || fact.size() != 2) continue;
      lines.push_back("    " + shown(text_of(fact.at(0))) + ": " + shown(text_of(fact.at(1))));
    }
  }
  const Value& acting = item["acting_as"];
  if (acting.is_object()) {
    const std::string as = text_of(acting["fsm_as"]);
    if (!as.empty()) lines.push_back(paint(con, "  Runs in SAP as " + shown(as), "dim"));
  }
  return lines;
}

}  // namespace vantrel::cli
