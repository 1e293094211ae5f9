// The triggers group: list, create and delete what starts an agent (a schedule, a ticket
// event, a webhook, a message on a chat or mail channel).
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

using json::Value;

// Six cells, in the order _trigger_row returns them. "when" holds either a schedule or a list of
// events.
const std::vector<std::string> TRIGGER_HEADER = {"name", "agent", "kind", "state", "when", "about"};

// Used by the probe, the PUT and the delete, so all three address the same trigger for a given
// name.
std::string trigger_path(const std::string& name) { return "/api/triggers/" + q(name); }

Row _trigger_row(Console& con, const Value& trigger) {
  const Value& enabled = trigger["enabled"];
  // Only an explicit false counts as paused. A missing or null member, or one that is not a
  // boolean, is shown as enabled.
  const bool paused = enabled.is_bool() && !enabled.as_bool();
  // A copy, since the next line may replace it. A schedule wins when there is one; without it,
  // events a and b give the cell "a,b".
  Value when = trigger["schedule"];
  if (text_of(when).empty()) when = join(trigger["events"], ",");
  return {trigger["name"],
          trigger["agent"],
          trigger["kind"],
          Value(state(con, paused ? "paused" : "enabled")),
          when,
          trigger["about"]};
}

struct ListOptions {
  std::string agent;
};

// With --agent it asks the agent's own endpoint and does not filter the full list here. Both
// answers are read under "triggers", so the rows are built the same way.
int cmd_triggers_list(Args& args, const ListOptions& o) {
  return _run(args, [&](Session& s) {
    Value answer =
        s.get(o.agent.empty() ? "/api/triggers" : "/api/agents/" + q(o.agent) + "/triggers");
    const std::string fmt = _fmt(args);
    const std::vector<Row> rows =
        table_rows(fmt, items_of(answer, "triggers"),
                   [&](const Value& trigger) { return _trigger_row(args.con, trigger); });
    emit(args.con, fmt, answer, TRIGGER_HEADER, rows);
    return EXIT_OK;
  });
}

struct CreateOptions {
  std::string name;
  std::string agent;
  std::string kind;
  std::string schedule;
  std::string timezone;
  std::string input;
  std::vector<std::string> events;
  std::string about;
  bool disabled = false;
  // Steers the client only: it decides whether an existing trigger stops the command, and it is
  // not part of the body.
  bool replace = false;
};

// Creates by PUT on the trigger's name, so the same request serves a new trigger and a
// replacement. The name travels in the path and not in the body.
int cmd_triggers_create(Args& args, const CreateOptions& o) {
  Value events = Value::array();
  for (const std::string& e : o.events) events.push_back(e);
  // The members go through body_of, with the events as an array even when none were given. enabled
  // is the inverse of --disabled, so a trigger starts active unless told otherwise.
  const Value body = body_of({{"agent", Value(o.agent)},
                              {"kind", Value(o.kind)},
                              {"about", Value(o.about)},
                              {"schedule", Value(o.schedule)},
                              {"timezone", Value(o.timezone)},
                              {"input", Value(o.input)},
                              {"events", events},
                              {"enabled", Value(!o.disabled)}});
  return _run(args, [&](Session& s) {
    const std::string path = trigger_path(o.name);
    // The probe only guards against overwriting by accident; any answer but 200 lets the PUT
    // go ahead and report its own failure.
    if (s.request_raw("GET", path).status == 200 && !o.replace) {
      throw CliError("trigger '" + o.name + "' exists — pass --replace to overwrite it",
                     EXIT_INVALID);
    }
    const Value answer = s.put(path, body);
    const std::string fmt = _fmt(args);
    // A structured format prints the server's answer; otherwise one line is built from the
    // arguments, not from the answer.
    if (structured(fmt)) {
      emit(args.con, fmt, answer);
    } else {
      auto shown = [&](const std::string& text) { return from_outside(args.con, text); };
      note(args.con,
           "trigger " + shown(o.name) + " saved (" + shown(o.kind) + " → " + shown(o.agent) + ")");
    }
    return EXIT_OK;
  });
}

struct DeleteOptions {
  std::string name;
};

// The question comes before _run, so no request for the deletion has gone out while the user is
// still deciding.
int cmd_triggers_delete(Args& args, const DeleteOptions& o) {
  _confirm(args, "Delete trigger " + o.name);
  return _run(args, [&](Session& s) {
    // A name the server does not know is reported through no_such as a missing trigger, and the
    // line below is then not reached.
    s.del(trigger_path(o.name), std::nullopt, no_such("trigger", o.name));
    // Printed for every format: unlike create, there is no answer body to emit.
    note(args.con, "deleted trigger " + from_outside(args.con, o.name));
    return EXIT_OK;
  });
}

}  // namespace

// Sets up the group's three commands. Each options struct is held by shared_ptr, because parsing
// fills it after this function returns.
void register_triggers(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "triggers", "schedules, webhooks and event triggers");

  auto list = std::make_shared<ListOptions>();
  CLI::App* c = tree.command(*g, "list", "list triggers",
                             [list](Args& a) { return cmd_triggers_list(a, *list); });
  c->add_option("--agent", list->agent, "only this agent's");

  auto create = std::make_shared<CreateOptions>();
  c = tree.command(*g, "create", "create a trigger",
                   [create](Args& a) { return cmd_triggers_create(a, *create); });
  c->add_option("name", create->name, "trigger name")->required();
  c->add_option("--agent", create->agent, "the agent it starts")->required();
  c->add_option("--kind", create->kind, "cron, ticket, webhook, teams, slack, email or google_chat")
      ->required();
  c->add_option("--schedule", create->schedule, "cron expression, for kind=cron");
  c->add_option("--timezone", create->timezone, "time zone of the schedule");
  c->add_option("--input", create->input, "the message a scheduled run sends");
  // A vector option in CLI11 would otherwise take all the plain words after it. With one value per
  // flag, "--event a nightly" leaves nightly to be read as the trigger's name; more events need
  // the flag again.
  c->add_option("--event", create->events, "event name, for kind=event (repeatable)")
      ->allow_extra_args(false);
  c->add_option("--about", create->about, "what it is for");
  c->add_flag("--disabled", create->disabled, "create it paused");
  c->add_flag("--replace", create->replace, "overwrite an existing trigger");

  auto del = std::make_shared<DeleteOptions>();
  c = tree.command(*g, "delete", "delete a trigger",
                   [del](Args& a) { return cmd_triggers_delete(a, *del); });
  c->add_option("name", del->name, "trigger name")->required();
  // Adds the yes option that goes with the _confirm call in cmd_triggers_delete, for runs where
  // nobody can answer the question.
  tree.add_yes(c);
}

}  // namespace vantrel::cli
