/*
 * Runs a conversation with a sample system on the server, either for one message or as a prompt
 * loop. cmd_try picks the world and the suggestions and makes one Sample; run_one then sends a
 * message through turn(), prints the steps and, when the answer proposes a change, takes a preset
 * decision or asks for one and sends it through decide(). Sample carries state and history between
 * requests: both calls send the current state and replace it when the answer holds a new one.
 */
#include "cli/chat/sample.h"

#include <map>
#include <ostream>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"
#include "cli/base/strings.h"
#include "cli/chat/cards.h"
#include "cli/chat/text.h"
#include "cli/client/session.h"
#include "cli/client/url.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

const std::vector<std::string> WORLDS = {"service-desk", "crm", "hr", "sap", "finance"};

namespace {

using json::Value;

constexpr std::size_t SUGGESTIONS = 5;
constexpr const char* DOT = "\u25CF";

std::string shown(const Value& v) { return visible(text_of(v), Lines::Replace); }
std::string shown_text(std::string_view s) { return visible(s, Lines::Keep); }

// The shared EMPTY is static, so the reference stays valid after the call; callers can look up
// fields without testing for a missing object first.
const Value& object_or_empty(const Value& v) {
  static const Value EMPTY = Value::object();
  return v.is_object() ? v : EMPTY;
}

std::string step_of(const Console& con, const Value& step) {
  const std::string tool = text_of(step["tool"]);
  const Value& args = object_or_empty(step["args"]);
  const std::string summary = text_of(step["summary"]);
  std::string verb = tool;
  if (auto v = VERB.find(tool); v != VERB.end()) verb = v->second;
  // The object is the default, and the tools below change it. get_record with object "incident"
  // and id "42" gives "incident 42", while search_knowledge drops the object for the quoted query.
  std::string what = text_of(args["object"]);
  if (tool == "get_record" || tool == "update_record")
    what = std::string(trimmed(what + " " + text_of(args["id"])));
  if (tool == "search_knowledge") what = "\u201C" + text_of(args["query"]) + "\u201D";
  if (tool == "query") {
    const std::string filters = _filters(args);
    if (!filters.empty()) what += " \u00B7 " + filters;
  }
  const bool warn = summary.starts_with("held") || summary.starts_with("refused");
  return "  " + paint(con, DOT, warn ? "yellow" : "green") + " " + visible(verb, Lines::Replace) +
         " " + visible(what, Lines::Replace) + "  " +
         paint(con, "\u2192 " + visible(summary, Lines::Replace), "dim");
}

std::vector<std::string> proposal_card(const Console& con, const Value& proposal) {
  std::vector<std::string> lines;
  lines.push_back(paint(con, "  Waiting for your approval", "yellow"));
  const Value& args = object_or_empty(proposal["args"]);
  const std::string object = text_of(args["object"]);
  const std::string id = text_of(args["id"]);
  if (!object.empty() && !id.empty())
    lines.push_back("  " + visible(object, Lines::Replace) + " " + visible(id, Lines::Replace));
  const Value& before = object_or_empty(proposal["before"]);
  const Value& after = object_or_empty(proposal["after"]);
  for (const auto& [field, v] : after.as_object()) {
    const std::string old = text_of(before[field]);
    std::string line = "    " + visible(field, Lines::Replace) + ": ";
    // With no earlier value, or an empty one, just the new value is shown; otherwise old and new
    // stand on either side of an arrow. A field found only in before is not listed, since the loop
    // walks after.
    if (old.empty()) {
      line += paint(con, shown(v), "green");
    } else {
      line += paint(con, visible(old, Lines::Replace), "red") + " \u2192 " +
              paint(con, shown(v), "green");
    }
    lines.push_back(std::move(line));
  }
  if (lines.size() <= 2) lines.push_back("  " + shown(proposal["summary"]));
  return lines;
}

void orva_says(const Console& con, std::ostream& out, const Value& answer) {
  out << "\n"
      << paint(con, "orva \u203A", "cyan") << " " << shown_text(text_of(answer["reply"])) << "\n"
      << std::flush;
}

}  // namespace

std::string try_url(const Console& con, const std::string& option) {
  std::string url = option;
  if (url.empty()) url = con.get_or_empty("ORVA_TRY_URL");
  if (url.empty()) url = ORVA_PUBLIC_URL;
  return std::string(without_trailing_slashes(url));
}

Sample::Sample(HttpClient& client_, std::string world_)
    : client(client_), world(std::move(world_)), state(Value::object()), history(Value::array()) {}

Value Sample::post(const std::string& path, const Value& body) {
  HttpRequest req;
  req.method = "POST";
  req.path = path;
  req.body = json::write_plain(body);
  req.content_type = "application/json";
  const HttpResponse resp = client.send(req);
  if (resp.status == 429)
    throw CliError("too many messages for now: wait a minute, then try again");
  Value answer = Value::object();
  // Other content leaves the empty object, so an HTML page sent with status 500 reaches the status
  // test below instead of failing in the parser.
  if (resp.header("Content-Type").starts_with("application/json") && !resp.body.empty())
    answer = json::parse(resp.body);
  // A refusal becomes an ordinary answer holding only a reply and a flag, so turn() and decide()
  // handle it with no case of their own. It must come before the test for 400 and above, which
  // would throw.
  if (resp.status == 422) {
    std::string detail = text_of(answer["detail"]);
    if (detail.empty()) detail = "Orva said no.";
    Value refused = Value::object();
    refused.set("reply", detail);
    refused.set("refused", true);
    return refused;
  }
  if (resp.status >= 400) throw CliError("the sample answered " + std::to_string(resp.status));
  return answer;
}

Value Sample::turn(const std::string& message) {
  Value body = Value::object();
  body.set("message", message);
  // The history goes out without the new message, which is added only after the answer. If post()
  // throws, state and history stay as they were and the message can be sent again.
  body.set("history", history);
  body.set("state", state);
  body.set("world", world);
  Value answer = post("/api/public/try/turn", body);
  if (answer["state"].is_object()) state = answer["state"];
  for (const auto& [role, text] : {std::pair<const char*, std::string>{"visitor", message},
                                   {"orva", text_of(answer["reply"])}}) {
    Value entry = Value::object();
    entry.set("role", role);
    entry.set("text", text);
    history.push_back(std::move(entry));
  }
  json::Array& entries = history.as_array();
  // Drops the oldest entries: 2 over the limit removes the first 2, which is one exchange, as each
  // turn adds a visitor and an orva entry.
  if (entries.size() > HISTORY_KEEP)
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(HISTORY_KEEP));
  return answer;
}

Value Sample::decide(const Value& proposal, bool approve) {
  Value body = Value::object();
  body.set("proposal", proposal);
  body.set("approve", approve);
  body.set("state", state);
  body.set("world", world);
  Value answer = post("/api/public/try/decide", body);
  if (answer["state"].is_object()) state = answer["state"];
  return answer;
}

std::string Sample::last_hash() const {
  const Value& audit = state["audit"];
  if (!audit.is_array() || audit.empty() || !audit.as_array().back().is_object()) return "";
  return text_of(audit.as_array().back()["hash"]);
}

void run_one(Console& con, Sample& sample, const std::string& message, YesNo approve,
             std::ostream& out) {
  out << "\n" << paint(con, "you \u203A " + message, "bold") << "\n" << std::flush;
  const Value answer = sample.turn(message);
  if (answer["steps"].is_array())
    for (const Value& step : answer["steps"].as_array())
      if (step.is_object()) out << step_of(con, step) << "\n";
  const Value& proposal = answer["proposal"];
  // A turn without a proposal ends with its reply. With one, the reply printed is that of decide()
  // instead.
  if (!proposal.is_object()) {
    orva_says(con, out, answer);
    return;
  }
  out << "\n";
  for (const std::string& line : proposal_card(con, proposal)) out << line << "\n";
  bool yes = approve == YesNo::Yes;
  if (approve == YesNo::Unset) {
    // Without a terminal nobody can answer the prompt, so the proposal is left undecided and
    // nothing is sent to decide().
    if (!con.stdin_is_tty) {
      out << paint(con, "  Left waiting: run with --yes or --no to decide without a prompt.", "dim")
          << "\n"
          << std::flush;
      return;
    }
    out << "  Approve this change? [y/N] " << std::flush;
    yes = said_yes(read_answer(con.in()));
  }
  // A no is sent too. This has to run before last_hash(), which reads the state that decide()
  // updates.
  const Value decided = sample.decide(proposal, yes);
  orva_says(con, out, decided);
  const std::string hash = sample.last_hash();
  if (!hash.empty())
    out << paint(con, "  signed into the audit trail #" + visible(hash, Lines::Replace), "dim")
        << "\n"
        << std::flush;
}

int cmd_try(Args& args, const TryArgs& o) {
  Console& con = args.con;
  std::ostream& out = con.out();
  auto client = make_client(try_url(con, o.try_url), args.global.timeout);
  const YesNo approve = o.yes ? YesNo::Yes : o.no ? YesNo::No : YesNo::Unset;
  const std::string message = words_joined(o.message);

  bool read = false;
  std::map<std::string, Value> listed;
  // The list serves the menu and the suggestions; with both a world and a message given, neither
  // is shown and the request is saved.
  if (o.world.empty() || message.empty()) {
    try {
      HttpRequest req;
      req.path = "/api/public/try/worlds";
      const HttpResponse resp = client->send(req);
      if (resp.status == 200) {
        const Value answer = json::parse(resp.body);
        if (answer["worlds"].is_array()) {
          read = true;
          for (const Value& w : answer["worlds"].as_array())
            if (w.is_object() && !text_of(w["id"]).empty()) listed.emplace(text_of(w["id"]), w);
        }
      }
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception&) {
      // No list: every sample system is offered by its id, without suggestions.
    }
  }

  std::string world = o.world;
  if (world.empty()) {
    out << "Orva on a sample system of invented companies. Nothing real is touched.\n\n";
    std::vector<std::string> choices;
    // Only worlds known both here and to the server are offered; an empty or failed list leaves
    // choices empty, and then all of WORLDS is used.
    for (const std::string& id : WORLDS)
      if (listed.count(id) != 0) choices.push_back(id);
    if (choices.empty()) choices = WORLDS;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      auto it = listed.find(choices[i]);
      std::string system = it != listed.end() ? text_of(it->second["system"]) : "";
      if (system.empty()) system = choices[i];
      out << "  " << i + 1 << ". " << visible(system, Lines::Replace) << "\n";
    }
    out << "\nWhich system? [1] " << std::flush;
    // End of input counts as "1", and an n of 0 also takes the first choice. n is counted from 1,
    // so 3 means choices[2].
    const std::size_t n = pick_number(read_answer(con.in()).value_or("1"), choices.size());
    world = choices[n > 0 ? n - 1 : 0];
  }

  std::vector<std::string> suggestions;
  if (read) {
    // A world given as an option is not checked against the list; an unknown one just has no
    // suggestions.
    if (auto it = listed.find(world); it != listed.end() && it->second["suggestions"].is_array()) {
      for (const Value& sgt : it->second["suggestions"].as_array()) {
        if (suggestions.size() == SUGGESTIONS) break;
        suggestions.push_back(sgt.is_object() ? text_of(sgt["text"]) : text_of(sgt));
      }
    }
  }

  Sample sample(*client, world);
  if (!message.empty()) {
    run_one(con, sample, message, approve, out);
    return EXIT_OK;
  }
  if (!suggestions.empty()) {
    out << "\nTry one of these, or ask your own:\n";
    for (std::size_t i = 0; i < suggestions.size(); ++i)
      out << "  " << i + 1 << ". " << visible(suggestions[i], Lines::Replace) << "\n";
  }
  out << paint(con, "Empty line or Ctrl-D to quit.", "dim") << "\n";
  for (;;) {
    out << "\n" << paint(con, "you \u203A ", "bold") << std::flush;
    const std::optional<std::string> got = read_answer(con.in());
    if (!got || trimmed(*got).empty()) return EXIT_OK;
    std::string line(trimmed(*got));
    // A number within the list stands for that suggestion, so "2" sends suggestions[1]; other
    // input goes out as typed, trimmed.
    if (std::size_t n = pick_number(line, suggestions.size()); n > 0) line = suggestions[n - 1];
    try {
      run_one(con, sample, line, approve, out);
    } catch (const CliError& e) {
      // A failed message, such as one answered with 429, costs only itself: the loop prompts again
      // with the same Sample.
      out << paint(con, "  " + visible(e.what(), Lines::Replace), "red") << "\n" << std::flush;
    }
  }
}

}  // namespace vantrel::cli
