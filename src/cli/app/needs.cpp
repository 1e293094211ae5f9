/*
 * Turns the server's list of waiting items into what the app shows: the items themselves, the
 * approvals that are new since the last look, the sentence and id for one of them, and the block
 * the inbox draws. The only state between calls is the set of seen ids, which the caller owns and
 * passes to take_new_approvals.
 */
#include "cli/app/needs.h"

#include "cli/app/ago.h"
#include "cli/app/text.h"
#include "cli/output/output.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {

namespace {

// The "id" member as text: a number's JSON text, a string as it is.
std::string id_text(const json::Value& v) {
  const json::Value& id = v["id"];
  if (id.is_string()) return id.as_string();
  if (id.is_null()) return "";
  return json::write_plain(id);
}

bool is_approval(const json::Value& item) { return item.get_string("kind") == "approval"; }

std::string first_set(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts)
    if (!t.empty()) return t;
  return "";
}

}  // namespace

// Entries that are not objects are dropped, and an answer without an "items" array gives an empty
// list. The items are copied, so the result does not depend on `answer` afterwards.
std::vector<json::Value> needs_items(const json::Value& answer) {
  std::vector<json::Value> out;
  const json::Value& items = answer["items"];
  if (items.is_array())
    for (const json::Value& i : items.as_array())
      if (i.is_object()) out.push_back(i);
  return out;
}

// The first call only records what is already waiting and returns nothing. If it sees the ids 1
// and 2 and the next call sees 2 and 3, only 3 is returned. Ids are not removed, so an approval
// that disappears and comes back is not new again.
std::vector<json::Value> take_new_approvals(const std::vector<json::Value>& items,
                                            std::optional<std::set<std::string>>& seen) {
  std::vector<json::Value> fresh;
  const bool first = !seen.has_value();
  if (first) seen.emplace();
  for (const json::Value& item : items) {
    if (!is_approval(item)) continue;
    std::string id = id_text(item);
    if (!first && !seen->count(id)) fresh.push_back(item);
    // Inserted after the test, or no item would ever count as new; inserted within the loop, so an
    // id that occurs twice in one list is returned once.
    seen->insert(std::move(id));
  }
  return fresh;
}

// The approval's own summary goes before the item's. With no names and no summaries the text is
// "An agent needs your approval: a change".
std::string announcement(const json::Value& item) {
  const std::string what =
      first_set({item["approval"].get_string("summary"), item.get_string("summary"), "a change"});
  const std::string who =
      first_set({item.get_string("agent_name"), item.get_string("agent"), "An agent"});
  return who + " needs your approval: " + what;
}

// The nested approval's id wins; otherwise the item's id is used without its prefix of nine
// characters, so "approval:17" gives "17".
std::string approval_id(const json::Value& item) {
  const json::Value& a = item["approval"];
  if (a.is_object() && !a["id"].is_null()) return id_text(a);
  std::string id = id_text(item);
  if (id.starts_with("approval:")) id.erase(0, 9);
  return id;
}

namespace {

// Calls itself for each element, one level deeper. With an indent of 2, {"a":[1]} puts "a" after
// two spaces and 1 after four; with 0 everything stays on one line, parted by ", ".
void write_value(std::string& out, const json::Value& v, int indent, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  if (v.is_array() && !v.empty()) {
    out += '[';
    bool first = true;
    for (const json::Value& e : v.as_array()) {
      if (!first) out += indent ? "," : ", ";
      first = false;
      if (indent) newline(depth + 1);
      write_value(out, e, indent, depth + 1);
    }
    if (indent) newline(depth);
    out += ']';
  } else if (v.is_object() && !v.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, e] : v.as_object()) {
      if (!first) out += indent ? "," : ", ";
      first = false;
      if (indent) newline(depth + 1);
      // The key is written as a JSON string value, which gives it its quotes and escapes.
      out += json::write_plain(json::Value(key));
      out += ": ";
      write_value(out, e, indent, depth + 1);
    }
    if (indent) newline(depth);
    out += '}';
  } else {
    out += json::write_plain(v);  // scalars and empty containers; non-ASCII kept
  }
}

}  // namespace

std::string json_text(const json::Value& v, int indent) {
  std::string out;
  write_value(out, v, indent, 0);
  return out;
}

InboxBlock inbox_block(const json::Value& item, std::chrono::system_clock::time_point now,
                       const Mask& mask) {
  InboxBlock b;
  const json::Value& a = item["approval"];
  // Always an object, empty when the item has no approval, so users of the block need not check
  // its type.
  b.approval = a.is_object() ? a : json::Value::object();
  auto shown = [&](std::string_view text) { return masked_by(mask, text); };
  const std::string who =
      first_set({item.get_string("agent_name"), item.get_string("agent"), a.get_string("server")});
  b.first.push_back({visible(shown(who), Lines::Replace), Tone::SignalBold});
  // Either sign is enough: the approval's risk "high" or a true "high_risk" on the item. A
  // "high_risk" that is not a boolean is ignored.
  const json::Value* hr = item.find("high_risk");
  if (a.get_string("risk") == "high" || (hr && hr->is_bool() && hr->as_bool()))
    b.first.push_back({"  HIGH RISK", Tone::RedBold});
  std::string at = item.get_string("at");
  if (at.empty()) at = item.get_string("created_at");
  b.first.push_back({"  " + _ago(at, now), Tone::Dim});
  b.summary = visible(shown(first_set({a.get_string("summary"), item.get_string("summary")})));
  const std::string tool = shown(a.get_string("tool"));
  if (!tool.empty()) {
    const std::string server = shown(a.get_string("server"));
    b.tool = visible(server.empty() ? tool : tool + " on " + server, Lines::Replace);
  }
  const json::Value& args = a["arguments"];
  if (args.is_object()) {
    std::size_t n = 0;
    for (const auto& [field, value] : args.as_object()) {
      // Stops at the ninth argument, so a block lists eight at most.
      if (n++ == 8) break;
      // The value is masked before it is cut to 120 characters; a cut made first could leave part
      // of a secret that the mask no longer recognises.
      b.args.push_back(visible(
          "  " + shown(field) + ": " + first_chars(shown(json_text(value)), 120), Lines::Replace));
    }
  }
  return b;
}

}  // namespace vantrel::cli::app
