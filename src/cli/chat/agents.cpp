/*
 * Asks the server which agents and chats are open to the person, and turns a typed word or a menu
 * pick into one agent object. pick_agent and my_chats both start from the list of chat_agents when
 * no agent is named. Server text is passed through visible() only for the table; the values
 * returned to callers keep it as received.
 */
#include "cli/chat/agents.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"
#include "cli/chat/text.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

using json::Value;

// Only a JSON true counts, so a "paused" of 1 or "true" doesn't mark the agent as paused.
bool is_true(const Value& v) { return v.is_bool() && v.as_bool(); }

// The agent's name for a table cell, " (paused)" after a paused one.
std::string shown_name(const Value& agent) {
  return visible(text_of(agent["name"]), Lines::Replace) +
         (is_true(agent["paused"]) ? " (paused)" : "");
}

}  // namespace

Value chat_agents(Session& s) {
  const Value answer = s.get("/api/agents/chat");
  // Stays an empty array when the answer has no "agents" list, so callers can loop over the result
  // without checking its type.
  Value agents = Value::array();
  if (answer["agents"].is_array())
    for (const Value& a : answer["agents"].as_array())
      if (a.is_object()) agents.push_back(a);
  return agents;
}

std::optional<Value> _find(const Value& agents, std::string_view word) {
  if (!agents.is_array()) return std::nullopt;
  const std::string w = lower(trimmed(word));
  // The field loop is the outer one, so a key match on a later agent beats a name match on an
  // earlier one.
  for (const char* field : {"key", "name"})
    for (const Value& a : agents.as_array())
      if (lower(trimmed(text_of(a[field]))) == w) return a;
  return std::nullopt;
}

std::string _agents_table(const Console& con, const Value& agents) {
  std::vector<Row> rows;
  // Counts from 1; pick_agent maps the typed number back with n - 1, so rows must stay in the
  // order of `agents`.
  std::int64_t n = 0;
  for (const Value& a : agents.as_array())
    rows.push_back({Value(++n), Value(visible(text_of(a["key"]), Lines::Replace)),
                    Value(shown_name(a)), Value(visible(text_of(a["about"]), Lines::Replace))});
  return render_table(con, {"#", "agent", "name", "about"}, rows);
}

Value pick_agent(Session& s, const std::string& word) {
  // Fetched even when a word is given, so a failure to list the agents is thrown before the word
  // is looked up.
  const Value agents = chat_agents(s);
  if (!word.empty()) {
    if (auto found = _find(agents, word)) return *found;
    Value named = Value::object();  // the server decides whether it exists
    named.set("key", word);
    named.set("name", word);
    return named;
  }
  if (agents.empty())
    throw CliError("there are no agents you may chat with on this instance", EXIT_NOT_FOUND);
  if (agents.size() == 1) return agents.at(0);
  Console& con = s.console();
  if (!con.stdin_is_tty)
    throw CliError("name the agent: orva chat AGENT (orva chat --agents lists them)", EXIT_INVALID);
  con.out() << "Agents you may chat with:\n\n"
            << _agents_table(con, agents) << "\n\nWhich agent? [1] " << std::flush;
  // No answer at all is treated like plain Enter: both take the "[1]" that the prompt offers.
  std::string answer(trimmed(read_answer(con.in()).value_or("")));
  if (answer.empty()) answer = "1";
  // Numbers are tried before keys and names, so with three agents "2" is the second row even if
  // another agent has the key "2".
  if (std::size_t n = pick_number(answer, agents.size()); n > 0) return agents.at(n - 1);
  if (auto found = _find(agents, answer)) return *found;
  return agents.at(0);
}

Value my_chats(Session& s, const std::string& agent) {
  std::vector<std::string> keys;
  if (!agent.empty()) {
    keys.push_back(agent);
  } else {
    const Value agents = chat_agents(s);
    for (const Value& a : agents.as_array()) keys.push_back(text_of(a["key"]));
  }
  std::vector<Value> rows;
  for (const std::string& key : keys) {
    Value answer;
    const std::string path = "/api/agents/" + q(key) + "/chats";
    if (!agent.empty()) {
      answer = s.get(path, not_found_as("no agent '" + key + "'"));
    } else {
      try {
        answer = s.get(path);
      } catch (const Interrupted&) {
        // Interrupted is itself a std::exception. Without this handler ahead of the general one,
        // Ctrl-C would skip one agent and the listing would go on.
        throw;
      } catch (const std::exception&) {
        continue;  // listing everything: an agent whose chats cannot be read is left out
      }
    }
    if (!answer["chats"].is_array()) continue;
    for (const Value& chat : answer["chats"].as_array()) {
      if (!chat.is_object()) continue;
      Value row = Value::object();
      row.set("agent", key);
      for (const auto& [k, v] : chat.as_object()) row.set(k, v);
      rows.push_back(std::move(row));
    }
  }
  // Stable, so chats with the same "updated_at" keep the order in which agents and server gave
  // them.
  std::stable_sort(rows.begin(), rows.end(), [](const Value& a, const Value& b) {
    return text_of(a["updated_at"]) > text_of(b["updated_at"]);
  });
  Value out = Value::array();
  for (Value& r : rows) out.push_back(std::move(r));
  return out;
}

}  // namespace vantrel::cli
