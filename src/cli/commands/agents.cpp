// The agents group: list, show, install, change, delete, stop and start agents, one playground
// turn, and an evaluation run as a pass/fail gate.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/interrupt.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/json_colour.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

using json::Value;

constexpr std::chrono::milliseconds POLL_INTERVAL{1000};

const std::vector<std::string> AGENT_HEADER = {"id", "name", "stage", "llm", "provider", "model"};
const std::vector<std::string> EVAL_HEADER = {"metric", "value", "n", "baseline", "result"};

// The id is user input and goes through q(), so it stays one path segment: "a/b" gives
// "/api/agents/a%2Fb".
std::string agent_path(const std::string& id) { return "/api/agents/" + q(id); }

// is_true and is_false are not opposites: a null, a number or the text "true" is neither.
// run_passed relies on this to tell a verdict of false from no verdict at all.
bool is_true(const Value& v) { return v.is_bool() && v.as_bool(); }
bool is_false(const Value& v) { return v.is_bool() && !v.as_bool(); }
bool non_empty(const Value& v) { return !text_of(v).empty(); }

// Makes one table row, with its cells in the order of AGENT_HEADER; a new column has to be added
// in both places.
Row _agent_row(const Console& con, const Value& agent) {
  const Value& effective = agent["effective"];
  Value provider = effective["provider"];
  // An agent without a provider of its own shows "global" when its "llm" is true, and an empty
  // cell otherwise.
  if (!non_empty(provider)) provider = is_true(agent["llm"]) ? own_cell(con, "global") : Value();
  return {agent["key"],   agent["label"],
          agent["stage"], Value(is_true(agent["llm"])),
          provider,       non_empty(effective["model"]) ? effective["model"] : Value()};
}

// --- list, get --------------------------------------------------------------------------

struct ListOptions {
  std::string stage;
};

// Takes one of three ways by output format: a filtered tree for YAML and --jq, a stream for plain
// JSON, and rows for the rest. All of them filter with kept(), so the same agents appear whichever
// is taken.
int cmd_agents_list(Args& args, const ListOptions& o) {
  return _run(args, [&](Session& s) {
    const std::string fmt = _fmt(args);
    auto kept = [&](const Value& agent) {
      // Without --stage everything is kept; with it the stage must match exactly, upper and lower
      // case included.
      return o.stage.empty() || agent.get_string("stage") == o.stage;
    };
    if (fmt == "yaml" || (fmt == "json" && args.con.jq)) {
      // The YAML writer and a --jq program need the whole tree; the list is filtered in place
      // and moved.
      Value agents = items_of(s.get("/api/agents"), "agents");
      std::erase_if(agents.as_array(), [&](const Value& agent) { return !kept(agent); });
      Value payload = Value::object();
      payload.member("agents") = std::move(agents);
      emit(args.con, fmt, payload);
      return EXIT_OK;
    }
    // A fleet's list can be long: it is read agent by agent from the answer's text, each one
    // printed or made a row and dropped, so that no tree of the whole list is ever held.
    HttpResponse answer = s.request_checked("GET", "/api/agents");
    // An empty answer is an empty list, as it is for every checked call.
    auto each_agent = [&](const std::function<void(Value &&)>& fn) {
      if (!answer.body.empty()) json::for_each_item(answer.body, "agents", fn);
    };
    if (fmt == "json") {
      {
        // The inner block ends the life of json_out before the closing newline is written to the
        // console's own stream.
        JsonOut json_out(args.con);
        json::PrettyListWriter out(json_out.stream(), "agents");
        each_agent([&](Value&& agent) {
          if (kept(agent)) out.add(agent);
        });
        // Called while json_out, whose stream it writes to, is still alive, and also when no agent
        // was kept.
        out.finish();
      }
      args.con.out() << "\n";
      return EXIT_OK;
    }
    std::vector<Row> rows;
    each_agent([&](Value&& agent) {
      if (kept(agent)) rows.push_back(_agent_row(args.con, agent));
    });
    answer = HttpResponse();  // the rows are all the table needs
    emit(args.con, fmt, Value(), AGENT_HEADER, rows);
    return EXIT_OK;
  });
}

struct IdOptions {
  std::string id;
};

// Finds the agent by its key in the full list, then adds the runtime document to that record as a
// "runtime" member. The lookup decides whether the agent exists; the second request only adds
// detail.
int cmd_agents_get(Args& args, const IdOptions& o) {
  return _run(args, [&](Session& s) {
    std::optional<Value> record;
    const Value agents = items_of(s.get("/api/agents"), "agents");
    for (const Value& agent : agents.as_array()) {
      if (agent["key"].is_string() && agent["key"].as_string() == o.id) {
        // Copied out, because the list is const and the record gets another member below.
        record = agent;
        break;
      }
    }
    if (!record) throw CliError("no such agent '" + o.id + "'", EXIT_NOT_FOUND);
    // The runtime document is extra detail: an agent whose runtime cannot be read (a missing
    // permission, an older server) is still shown.
    HttpResponse runtime = s.request_raw("GET", agent_path(o.id) + "/runtime");
    // With any status but 200 the record is shown without "runtime", and the command still ends
    // with EXIT_OK.
    if (runtime.status == 200) (*record).member("runtime") = unchecked_json(runtime);
    emit(args.con, _fmt(args), *record);
    return EXIT_OK;
  });
}

// --- create -----------------------------------------------------------------------------

struct CreateOptions {
  std::string name;
  std::string blueprint;
  std::string provider;
  std::string model;
  std::vector<std::string> tags;
};

// The name is placed both in prose and in a suggested command line. It is inserted as given, so
// the caller passes it through from_outside first.
std::string _new_agent_access(const std::string& agent) {
  return "Access: " + agent +
         " can already call the LLM provider it is bound to and the tools of every MCP server "
         "attached to it — Cedar governs a provider or server only once some policy names it. "
         "People reach " +
         agent + " through their roles until a policy names " + agent +
         "; then only what policies permit. Bind a template: orva policies create NAME --agent " +
         agent +
         " --template readonly|sandboxed|standard|full --principal group:TEAM (add --agent-tools "
         "to also bound " +
         agent + "'s own tool calls).";
}

// Raised for an install of a blueprint the server does not have: the message lists those it has.
[[noreturn]] void no_blueprint(Session& s, const std::string& blueprint) {
  Value keys = Value::array();
  const Value blueprints = items_of(s.get("/api/gateway/blueprints"), "blueprints");
  for (const Value& b : blueprints.as_array()) {
    keys.push_back(b["key"]);
  }
  // An empty list of blueprints joins to empty text, which the message below shows as "none".
  const std::string available = join(keys, ", ");
  throw CliError(
      "no blueprint '" + blueprint + "'; available: " + (available.empty() ? "none" : available),
      EXIT_NOT_FOUND, {blueprint, available});
}

// Posts the install, explains a 404 itself through no_blueprint, and prints either the answer or
// two notes: what was created, and what the new agent can reach.
int cmd_agents_create(Args& args, const CreateOptions& o) {
  const Value body = blueprint_install_body(o.name, o.provider, o.model, o.tags);
  return _run(args, [&](Session& s) {
    const std::string path = "/api/gateway/blueprints/" + q(o.blueprint) + "/install";
    // Unchecked, so that a 404 reads as a missing blueprint rather than a missing route.
    HttpResponse response = s.request_raw("POST", path, body);
    // no_blueprint does not return, so the lines below deal with statuses other than 404.
    if (response.status == 404) no_blueprint(s, o.blueprint);
    // Anything below 400 is read as the answer; the remaining failures go to _checked with the
    // path.
    const Value answer =
        response.status < 400 ? unchecked_json(response) : _checked(response, path);
    const std::string fmt = _fmt(args);
    if (structured(fmt)) {
      emit(args.con, fmt, answer);
      return EXIT_OK;
    }
    std::string agent = text_of(answer["agent"]);
    // The answer's name comes first, since the name argument may be left out. What the user typed
    // is used when the answer holds none.
    if (agent.empty()) agent = o.name;
    // Done once here, ahead of both notes that show the name.
    agent = from_outside(args.con, agent);
    note(args.con,
         "created agent " + agent + " from blueprint " + from_outside(args.con, o.blueprint));
    note(args.con, _new_agent_access(agent));
    return EXIT_OK;
  });
}

// --- update -----------------------------------------------------------------------------

struct UpdateOptions {
  std::string id;
  std::string provider;
  std::string model;
  std::string effort;
  // Optional, so that an explicit 0 can be told from an option that was not given; the same holds
  // for agent_timeout.
  std::optional<long long> max_tokens;
  std::optional<double> agent_timeout;
  bool enable = false;
  bool disable = false;
  std::string reason;
};

// Carries "not given" over as nullopt and wraps a given number, 0 included, as a JSON value.
template <class T>
std::optional<Value> maybe(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return Value(*v);
}

// A body value as the change note shows it: booleans True/False, numbers in their own text.
std::string change_text(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? "True" : "False";
  if (v.is_double()) return json::format_double(v.as_double());
  return text_of(v);
}

// Builds the request body from the options and refuses an update that changes nothing. It sends no
// request itself, so cmd_agents_update can call it before a session is in play.
Value update_body(const UpdateOptions& o) {
  Value body = body_of({{"provider", Value(o.provider)},
                        {"model", Value(o.model)},
                        {"max_tokens", maybe(o.max_tokens)},
                        {"effort", Value(o.effort)},
                        {"timeout", maybe(o.agent_timeout)},
                        {"reason", Value(o.reason)}});
  // Three states: without either flag the body has no "enabled" member, so the request says
  // nothing about it. Both lines must come before the count below, or --disable alone would be
  // refused as empty.
  if (o.enable) body.member("enabled") = true;
  if (o.disable) body.member("enabled") = false;
  // A reason is not a change, so it is left out of the count. With --reason alone the size is 1
  // and the expected count 1, which is refused; --reason with --model gives 2 against 1 and
  // passes; --disable alone gives 1 against 0 and passes.
  if (body.size() == (body.contains("reason") ? 1u : 0u)) {
    throw CliError(
        "nothing to update — pass --provider, --model, --max-tokens, --effort, --agent-timeout, "
        "--enable or --disable",
        EXIT_INVALID);
  }
  return body;
}

int cmd_agents_update(Args& args, const UpdateOptions& o) {
  // Built outside _run, so an update with nothing in it fails before any request is made.
  const Value body = update_body(o);
  return _run(args, [&](Session& s) {
    const Value answer = s.put(agent_path(o.id), body);
    const std::string fmt = _fmt(args);
    if (structured(fmt)) {
      emit(args.con, fmt, answer);
      return EXIT_OK;
    }
    std::string changes;
    // The note lists what was sent, not what the server answered: --disable shows as
    // "enabled=False".
    for (const auto& [name, value] : body.as_object()) {
      if (name == "reason") continue;
      if (!changes.empty()) changes += ", ";
      changes += name + "=" + from_outside(args.con, change_text(value));
    }
    note(args.con, "updated " + from_outside(args.con, o.id) + ": " + changes);
    return EXIT_OK;
  });
}

// --- delete, pause, resume ----------------------------------------------------------------

struct DeleteOptions {
  std::string id;
  bool dry_run = false;
  bool force = false;
  std::string reason;
};

// Asks first, then sends the deletion, or a dry run that uses the same request with an extra
// parameter. A dry run is not confirmed.
int cmd_agents_delete(Args& args, const DeleteOptions& o) {
  if (!o.dry_run) _confirm(args, "Delete agent " + o.id);
  return _run(args, [&](Session& s) {
    RequestOptions opts = no_such("agent", o.id);
    // Each flag becomes a query parameter only when it is set; without it the parameter is absent
    // rather than false.
    if (o.dry_run) opts.params.emplace_back("dry_run", true);
    if (o.force) opts.params.emplace_back("force", true);
    // Stays empty without --reason, so the request is then made without a reason document.
    std::optional<Value> body;
    if (!o.reason.empty()) body = body_of({{"reason", Value(o.reason)}});
    const Value answer = s.del("/api/gateway/agents/" + q(o.id), body, opts);
    const std::string fmt = _fmt(args);
    if (structured(fmt)) {
      emit(args.con, fmt, answer);
    } else if (o.dry_run) {
      // What would be touched is a nested account; YAML shows it better than a table.
      emit(args.con, "yaml", answer);
    } else {
      note(args.con, "deleted " + from_outside(args.con, o.id));
    }
    return EXIT_OK;
  });
}

// Pause and resume differ only in the verb sent and the word their not-found message uses.
struct Lifecycle {
  // The last segment of the request path; "shown" is used in the not-found message and nowhere
  // else.
  const char* verb;
  const char* shown;
};
constexpr Lifecycle PAUSE{"stop", "paused"};
constexpr Lifecycle RESUME{"start", "resumed"};

// Posts an empty object to the agent's path plus the verb, for example "/api/agents/a1/stop" for a
// pause of "a1", and reports the state the answer gives.
int _lifecycle(Args& args, const IdOptions& o, Lifecycle lc) {
  return _run(args, [&](Session& s) {
    const Value answer = s.post(
        agent_path(o.id) + "/" + lc.verb, Value::object(),
        not_found_as("no managed agent '" + o.id + "' — only a managed agent is " + lc.shown));
    const Value& lifecycle = answer["lifecycle"];
    // The state comes from the answer and is not assumed from the verb, so the table shows what
    // the server says; an answer without one shows "?".
    std::string word = redact(args.con, text_of(lifecycle["state"]));
    if (word.empty()) word = "?";
    // emit gets both the whole answer and a finished one-row table, and picks by format.
    emit(args.con, _fmt(args), answer, std::vector<std::string>{"agent", "state", "reason"},
         {Row{Value(o.id), Value(state(args.con, word)), lifecycle["reason"]}});
    return EXIT_OK;
  });
}

int cmd_agents_pause(Args& args, const IdOptions& o) { return _lifecycle(args, o, PAUSE); }
int cmd_agents_resume(Args& args, const IdOptions& o) { return _lifecycle(args, o, RESUME); }

// --- chat -------------------------------------------------------------------------------

struct ChatOptions {
  std::string id;
  std::string message;
  std::string session;
  std::string system;
  std::string ticket;
};

// Sends one message and shows either the reply or the reason there is none. The reply goes to
// out() while the details go through note(), so the two can be told apart by a caller.
int cmd_agents_chat(Args& args, const ChatOptions& o) {
  // The message is resolved before _run, so when it is "-" standard input is read before the
  // request is prepared.
  const Value body = body_of({{"message", Value(_text_arg(args.con, o.message))},
                              {"session", Value(o.session)},
                              {"system", Value(o.system)},
                              {"ticket", Value(o.ticket)}});
  return _run(args, [&](Session& s) {
    const Value answer = s.post(agent_path(o.id) + "/playground", body, no_such("agent", o.id));
    const std::string skipped = text_of(answer["skipped"]);
    const std::string fmt = _fmt(args);
    if (structured(fmt)) {
      emit(args.con, fmt, answer);
    } else if (!skipped.empty()) {
      note(args.con,
           paint(args.con, "no reply: " + from_outside(args.con, skipped), "yellow", Stream::Err));
    } else {
      args.con.out() << from_outside(args.con, text_of(answer["reply"])) << "\n";
      std::string meta;
      // Keys the answer leaves empty are skipped, so the line may read just "model=m1
      // latency_ms=420", or be missing altogether.
      for (const char* key : {"provider", "model", "latency_ms"}) {
        if (!non_empty(answer[key])) continue;
        if (!meta.empty()) meta += " ";
        meta += std::string(key) + "=" + from_outside(args.con, text_of(answer[key]));
      }
      if (!meta.empty()) note(args.con, paint(args.con, meta, "dim", Stream::Err));
    }
    // Applies to every format: a script that reads JSON also learns from the exit code that the
    // agent declined.
    return skipped.empty() ? EXIT_OK : EXIT_PENDING;
  });
}

// --- eval -------------------------------------------------------------------------------

struct EvalOptions {
  std::string id;
  std::string dataset;
  std::string baseline;
  // In seconds, so half an hour unless --wait says otherwise; fractions are accepted.
  double wait = 1800;
};

// The agent's own eval set: the one set whose agent or origin is the agent, or that is named
// after it.
std::string own_dataset(Session& s, const std::string& id) {
  // Names of all sets, for the error messages; "own" holds just those that match.
  Value names = Value::array();
  std::vector<std::string> own;
  const Value sets = items_of(s.get("/api/evals/datasets"), "datasets");
  for (const Value& set : sets.as_array()) {
    const std::string name = set.get_string("name");
    names.push_back(set["name"]);
    // For the id "billing" the names "billing", "billing-evals" and "billing-eval" match. It is
    // one condition, so a set that matches in several ways is still counted once.
    if (set.get_string("agent") == id || set["origin"].get_string("agent") == id || name == id ||
        name == id + "-evals" || name == id + "-eval") {
      own.push_back(name);
    }
  }
  // Two matches are as much a failure as none: the choice is left to --dataset, and the exit codes
  // keep the cases apart, EXIT_NOT_FOUND for none and EXIT_INVALID for several.
  if (own.size() == 1) return own.front();
  const std::string listed = join(names, ", ");
  const std::string available =
      " — pass --dataset NAME (available: " + (listed.empty() ? "none" : listed) + ")";
  if (own.empty())
    throw CliError("no eval set for '" + id + "'" + available, EXIT_NOT_FOUND, {id, listed});
  throw CliError("more than one eval set for '" + id + "'" + available, EXIT_INVALID, {id, listed});
}

// Polls the run's job once a second until it stops running; the deadline is checked only after
// a poll that still says running, so a zero wait polls exactly once.
Value wait_for_job(Session& s, const std::string& job_id, const std::string& run_id, double wait,
                   Progress& progress) {
  // Line breaks are replaced, so the id cannot break the progress message over several lines.
  const std::string shown = from_outside(s.console(), run_id, Lines::Replace);
  const auto start = std::chrono::steady_clock::now();
  // Goes through a double-based duration, so a wait of 0.5 is not cut to zero before it is turned
  // into clock ticks.
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(wait));
  while (true) {
    // Copied into a Value of its own: the document get() returns is a temporary that is gone after
    // this statement.
    Value job = s.get("/api/jobs/" + q(job_id))["job"];
    // Any status other than "running" ends the wait, failures included; the caller judges the
    // outcome from the run.
    if (job.get_string("status") != "running") return job;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    progress.update("eval run " + shown + ": running, " + std::to_string(elapsed.count()) +
                    "s elapsed");
    // The wait can overrun by about one interval: with a wait of 10, a poll at 9.9 seconds still
    // sleeps, and the one near 10.9 throws. Giving up here sends nothing to stop the run, so the
    // message names its id.
    if (std::chrono::steady_clock::now() > deadline) {
      throw CliError("eval run " + run_id + " still running after " + shortest(wait) + "s",
                     EXIT_ERROR, {run_id});
    }
    interruptible_sleep(POLL_INTERVAL);
  }
}

// A run passes when it completed, does not say "passed": false, and its comparison, if it has a
// verdict, says true. A completed run with neither verdict passes; one with its own true but a
// comparison of false fails.
bool run_passed(const Value& run) {
  if (run.get_string("status") != "completed" || is_false(run["passed"])) return false;
  const Value* verdict = run["comparison"].find("passed");
  // A missing verdict leaves the decision to the run, but one that is present must be the boolean
  // true, so a null there fails.
  return verdict == nullptr || is_true(*verdict);
}

// Joins each metric of the run with the entry of the same name in its comparison, in the column
// order of EVAL_HEADER. Without a metrics object the table has no rows.
std::vector<Row> metric_rows(Console& con, const Value& run) {
  std::vector<Row> rows;
  if (!run["metrics"].is_object()) return rows;
  const Value& compared = run["comparison"]["metrics"];
  for (const auto& [name, metric] : run["metrics"].as_object()) {
    if (name == "passed_items" || !metric.is_object()) continue;
    const Value& against = compared[name];
    // Only an explicit true marks a regression, so a metric with nothing to compare against reads
    // "pass" as well.
    Value result = is_true(against["regressed"]) ? paint(con, "regressed", "red")
                                                 : paint(con, "pass", "green");
    const Value& value = metric["value"];
    const Value& baseline = against["baseline"];
    // A value that is not a number prints as "0.000", while a baseline that is not a number leaves
    // its cell empty.
    rows.push_back({Value(name), value.is_number() ? fixed(value, 3) : Value("0.000"), metric["n"],
                    baseline.is_number() ? fixed(baseline, 3) : Value(), result});
  }
  return rows;
}

// Starts a run, waits for its job, then fetches the run and judges that. The job tells when to
// stop waiting and may supply an error text; the verdict and the metrics come from the run.
int cmd_agents_eval(Args& args, const EvalOptions& o) {
  return _run(args, [&](Session& s) {
    const std::string dataset = o.dataset.empty() ? own_dataset(s, o.id) : o.dataset;
    Value start_body = Value::object();
    start_body.member("dataset") = dataset;
    start_body.member("agent") = o.id;
    // Set directly and not through body_of, so the member is sent even when --baseline was not
    // given, as an empty string.
    start_body.member("baseline") = o.baseline;
    const Value started = s.post("/api/evals/runs", start_body);
    // Both references point into "started", which therefore has to stay alive and unchanged while
    // they are used.
    const Value& run_ref = started["run"]["id"];
    const Value& job_ref = started["job"]["id"];
    // Both ids are needed, the job's to poll and the run's to fetch the result, so there is no
    // going on with one of them.
    if (!non_empty(run_ref) || !non_empty(job_ref)) {
      throw std::runtime_error("the eval start answer holds no run.id or job.id");
    }
    const std::string run_id = text_of(run_ref);
    Progress progress(args.con, _fmt(args));
    const Value job = wait_for_job(s, text_of(job_ref), run_id, o.wait, progress);
    // Fetched only after the wait, since the record in the start answer predates the results.
    const Value run = s.get("/api/evals/runs/" + q(run_id));
    // Takes the progress message away before any result is printed.
    progress.clear();
    const bool passed = run_passed(run);

    const std::string fmt = _fmt(args);
    if (structured(fmt)) {
      emit(args.con, fmt, run);
      // The same exit code as the table form gives, so a gate works with either.
      return passed ? EXIT_OK : EXIT_ERROR;
    }
    emit(args.con, fmt, run, EVAL_HEADER, metric_rows(args.con, run));
    auto shown = [&](const std::string& text) {
      // Keeps the verdict on one line whatever the ids, the status or the error text contain.
      return from_outside(args.con, text, Lines::Replace);
    };
    std::string line = shown(o.id) + " on " + shown(dataset) + " (run " + shown(run_id) + "): " +
                       (passed ? paint(args.con, "PASS", "green") : paint(args.con, "FAIL", "red"));
    const std::string status = run.get_string("status");
    // Never added to a PASS, because run_passed requires "completed". The run's own error is
    // preferred, and the job's fills in when the run has none.
    if (status != "completed") {
      std::string error = text_of(run["error"]);
      if (error.empty()) error = text_of(job["error"]);
      line += " — run " + shown(status) + ": " + shown(error);
    }
    args.con.out() << "\n" << line << "\n";
    return passed ? EXIT_OK : EXIT_ERROR;
  });
}

}  // namespace

// Each command gets its own options object in a shared_ptr. CLI11 keeps references to the fields
// and writes to them while parsing, after this function has returned; the copy of the pointer held
// by the callback keeps them alive until then. The callback reads the fields once parsing is done.
void register_agents(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "agents", "list, configure and talk to agents");

  auto list = std::make_shared<ListOptions>();
  CLI::App* c = tree.command(*g, "list", "list agents and their model bindings",
                             [list](Args& a) { return cmd_agents_list(a, *list); });
  c->add_option("--stage", list->stage, "only agents in this stage");

  auto get = std::make_shared<IdOptions>();
  c = tree.command(*g, "get", "show one agent", [get](Args& a) { return cmd_agents_get(a, *get); });
  c->add_option("id", get->id, "agent id")->required();

  auto create = std::make_shared<CreateOptions>();
  c = tree.command(*g, "create", "create an agent from a blueprint",
                   [create](Args& a) { return cmd_agents_create(a, *create); });
  c->add_option("name", create->name, "new agent id (default: blueprint's)");
  c->add_option("--from-blueprint", create->blueprint, "the blueprint to install")
      ->required()
      ->type_name("BLUEPRINT");
  c->add_option("--provider", create->provider, "LLM provider");
  c->add_option("--model", create->model, "model");
  // One value per --tag: a vector option would otherwise take the words after it as well, so that
  // in "--tag a=1 NAME" the name would be swallowed as a tag.
  c->add_option("--tag", create->tags, "key=value (repeatable)")->allow_extra_args(false);

  auto update = std::make_shared<UpdateOptions>();
  c = tree.command(*g, "update", "change an agent's model binding",
                   [update](Args& a) { return cmd_agents_update(a, *update); });
  c->add_option("id", update->id, "agent id")->required();
  c->add_option("--provider", update->provider, "LLM provider");
  c->add_option("--model", update->model, "model");
  c->add_option("--effort", update->effort, "reasoning effort");
  c->add_option("--max-tokens", update->max_tokens, "largest reply, in tokens");
  c->add_option("--agent-timeout", update->agent_timeout, "model call timeout, seconds");
  CLI::Option* enable = c->add_flag("--enable", update->enable, "switch the agent on");
  CLI::Option* disable = c->add_flag("--disable", update->disable, "switch the agent off");
  // Giving both is a parse error. Without this update_body would let --disable win, as it is
  // written last.
  enable->excludes(disable);
  c->add_option("--reason", update->reason, "why (required when weakening a control)");

  auto del = std::make_shared<DeleteOptions>();
  c = tree.command(*g, "delete", "delete an agent",
                   [del](Args& a) { return cmd_agents_delete(a, *del); });
  c->add_option("id", del->id, "agent id")->required();
  c->add_flag("--dry-run", del->dry_run, "show what would be touched");
  c->add_flag("--force", del->force, "delete even if still referenced");
  c->add_option("--reason", del->reason, "why");
  tree.add_yes(c, "do not ask for confirmation");

  auto pause = std::make_shared<IdOptions>();
  // pause and resume share the IdOptions type but not an object, so each command fills its own.
  c = tree.command(*g, "pause", "stop a managed agent",
                   [pause](Args& a) { return cmd_agents_pause(a, *pause); });
  c->add_option("id", pause->id, "agent id")->required();

  auto resume = std::make_shared<IdOptions>();
  c = tree.command(*g, "resume", "start a stopped managed agent",
                   [resume](Args& a) { return cmd_agents_resume(a, *resume); });
  c->add_option("id", resume->id, "agent id")->required();

  auto chat = std::make_shared<ChatOptions>();
  c = tree.command(
      *g, "chat", "send one message through the playground",
      [chat](Args& a) { return cmd_agents_chat(a, *chat); }, OptionSet::Connection,
      "Run one message through the agent's governed playground path and print the "
      "reply. Exit 5 when the agent declines (budget, kill switch, no model).");
  c->add_option("id", chat->id, "agent id")->required();
  c->add_option("message", chat->message, "the message; - reads stdin")->required();
  c->add_option("--session", chat->session, "continue a playground session");
  c->add_option("--system", chat->system, "override the system prompt");
  c->add_option("--ticket", chat->ticket, "ground the turn on this ticket id");

  auto eval = std::make_shared<EvalOptions>();
  c = tree.command(
      *g, "eval", "run the agent's eval set and print pass/fail",
      [eval](Args& a) { return cmd_agents_eval(a, *eval); }, OptionSet::Connection,
      "Run an evaluation dataset against the agent, wait, and print each metric "
      "against the baseline. Exit 0 pass, 1 fail or regression.");
  c->add_option("id", eval->id, "agent id")->required();
  c->add_option("--dataset", eval->dataset, "eval dataset (default: the agent's own)");
  c->add_option("--baseline", eval->baseline, "run id, pinned, latest or none");
  // Puts the default held in the field, 1800, into the help text, so changing it in EvalOptions is
  // enough.
  c->add_option("--wait", eval->wait, "seconds to wait")->capture_default_str();
}

}  // namespace vantrel::cli
