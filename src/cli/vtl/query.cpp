// The query verbs: agents, ask, usage, policies, policy get, network, trigger fire, and the two
// CI gates, eval run and replay.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "cli/vtl/client.h"
#include "cli/vtl/emit.h"
#include "cli/vtl/verbs.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::vtl {

namespace {

using json::Value;

// Policy names that are the paths of other endpoints below /api/policies/.
const std::vector<std::string> SHADOWED_POLICY_NAMES = {"system", "effective", "action-groups"};

// orva's own word for a table cell: a table masks every other text as the instance's.
Value own(const Ctx& ctx, const char* word) { return own_cell(ctx.con, word); }

// `v`, or `fallback` when it is absent, null or "".
Value or_else(const Value& v, const Value& fallback) {
  // Zero and false are values, not gaps, so both come back as they are; a count of 0 prints as 0
  // even where the fallback is a dash.
  if (v.is_null() || (v.is_string() && v.as_string().empty())) return fallback;
  return v;
}

// Whether `v` is exactly true / exactly false (absent and null are neither).
bool is_true(const Value& v) { return v.is_bool() && v.as_bool(); }
bool is_false(const Value& v) { return v.is_bool() && !v.as_bool(); }

// The first `n` characters (code points) of `text`.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t count = 0, i = 0;
  for (; i < text.size(); ++i) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so only lead bytes are counted.
    // The limit is tested at the next lead byte, which keeps the last character whole: "aéb" (61
    // C3 A9 62) with n = 2 counts 61 and C3, passes over A9 and stops at 62, giving the three
    // bytes of "aé". Text shorter than n comes back entire.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) break;
    ++count;
  }
  return text.substr(0, i);
}

// The sign is printed for gains as well as losses, so a delta can't be taken for a plain value:
// with 3 decimals, 0.02 gives "+0.020" and -0.05 gives "-0.050". Anything that is not a number
// becomes a dash.
std::string signed_fixed(const Value& v, int decimals) {
  if (!v.is_number()) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.*f", decimals, v.as_double());
  return buf;
}

// A missing figure shows as a dash, so it is not mistaken for a measured zero.
Value fixed_or_dash(const Value& v, int decimals) {
  return v.is_number() ? fixed(v, decimals) : "-";
}

// ---- agents, ask, usage, network -------------------------------------------------------------

int cmd_agents(Ctx& ctx) {
  Client client = Client::signed_in(ctx);
  const Value answer = client.get("/api/agents");
  // The first row of a table is its heading; data rows are pushed after it in the same column
  // order.
  Table table{{"AGENT", "STAGE", "MODEL-DRIVEN", "PROVIDER", "MODEL"}};
  for (const Value& a : list_in(answer, "agents")) {
    // Only an explicit true counts as model-driven. The flag also picks the provider fallback
    // below: with no provider of its own, a model-driven agent shows "global", any other a dash.
    const bool llm = is_true(a["llm"]);
    const Value& effective = a["effective"];
    table.push_back({a["key"], or_else(a["stage"], "-"), own(ctx, llm ? "yes" : "no"),
                     or_else(effective["provider"], own(ctx, llm ? "global" : "-")),
                     or_else(effective["model"], "-")});
  }
  _emit(ctx, answer, table);
  return EXIT_OK;
}

struct AskOptions {
  std::string agent;
  std::string message;
};

// Sends one message to the agent and prints the reply. With JSON output the whole answer is
// emitted and the exit code is EXIT_OK, so a script reads "skipped" from the answer itself; in
// text mode a skipped run becomes a warning and EXIT_INVALID, and nothing is printed as a reply.
int cmd_ask(Ctx& ctx, const AskOptions& o) {
  Client client = Client::signed_in(ctx);
  Value body = Value::object();
  body.member("message") = o.message;
  const Value answer = client.post("/api/agents/" + q(o.agent) + "/playground", body);
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
    return EXIT_OK;
  }
  if (truthy(answer["skipped"])) {
    warn(ctx, "no reply — " + one_line(ctx, text_of(answer["skipped"])));
    return EXIT_INVALID;
  }
  print_line(ctx, from_outside(ctx.con, text_of(answer["reply"])));
  return EXIT_OK;
}

// Builds one table from two parts of the answer: the totals first, then one "agent:" row for each
// entry of by_agent, which may arrive as a list or as an object keyed by agent name.
int cmd_usage(Ctx& ctx, int days) {
  Client client = Client::signed_in(ctx);
  const Value answer = client.get("/api/usage", {{"days", days}});
  const Value& totals = answer["totals"];
  Table table{{"METRIC", "VALUE"}};
  for (const char* metric : {"calls", "errors", "input", "output"}) {
    table.push_back({own(ctx, metric), or_else(totals[metric], 0)});
  }
  table.push_back({own(ctx, "cost_usd"), fixed(or_else(totals["cost_usd"], 0), 4)});
  const Value& by_agent = answer["by_agent"];
  // A cell marked as the program's own is not masked by the table, yet the agent name in it comes
  // from the instance. It is therefore redacted here, before it is joined to the prefix and
  // marked.
  auto agent_cell = [&](const std::string& agent) {
    return Value(own_cell(ctx.con, "agent:" + redact(ctx.con, agent)));
  };
  if (by_agent.is_array()) {
    // In the list form each entry carries its own agent name; in the object form below, the key is
    // the name.
    for (const Value& entry : by_agent.as_array()) {
      table.push_back({agent_cell(text_of(entry["agent"])), or_else(entry["calls"], 0)});
    }
  } else if (by_agent.is_object()) {  // agent name to its counts
    for (const auto& [agent, entry] : by_agent.as_object()) {
      table.push_back({agent_cell(agent), or_else(entry["calls"], 0)});
    }
  }
  _emit(ctx, answer, table);
  return EXIT_OK;
}

int cmd_network(Ctx& ctx, int days) {
  Client client = Client::signed_in(ctx);
  const Value answer = client.get("/api/network", {{"days", days}});
  Table table{{"FROM", "TO", "CALLS", "TOKENS"}};
  for (const Value& e : list_in(answer, "edges")) {
    table.push_back({e["from"], e["to"], e["calls"], e["tokens"]});
  }
  _emit(ctx, answer, table);
  return EXIT_OK;
}

// ---- policies, policy get ----------------------------------------------------------------------

struct PoliciesOptions {
  std::string which;  // "", "system" or "action-groups"
  std::string filter;
  std::string order_by;
  int page_size = 0;
  // Kept to ask whether --page-size was typed at all; the 0 in page_size is only a placeholder.
  // add_policies sets it before the handler can run, and cmd_policies dereferences it without a
  // check.
  CLI::Option* page_size_opt = nullptr;
  std::string page_token;
};

// One row of a system list (`_SYSTEM_LISTS`).
std::vector<Value> system_row(const Ctx& ctx, const std::string& which, const Value& e) {
  // The cells must stay in the order of the two headings in cmd_policies. The yes/no columns lean
  // opposite ways: ENABLED is "no" only on an explicit false, while BUILTIN is "yes" only on an
  // explicit true, so an absent field reads as enabled and as not built in.
  if (which == "system") {
    return {e["principal"], e["role"], own(ctx, is_false(e["enabled"]) ? "no" : "yes"), e["name"]};
  }
  return {e["name"], static_cast<std::int64_t>(e["member_actions"].size()),
          or_else(e["bindings"], 0), own(ctx, is_true(e["builtin"]) ? "yes" : "no")};
}

int cmd_policies(Ctx& ctx, const PoliciesOptions& o) {
  // Checked before the client is made, so a wrong combination fails without any request.
  if (!o.which.empty() && !o.order_by.empty()) {
    throw CliError("policies " + o.which + " is ordered by name only; drop --order-by");
  }
  Params params = {{"filter", o.filter}};
  // The order goes only to the Cedar policy list; the page size is added only when it was typed,
  // which leaves the default to the server.
  if (o.which.empty()) params.emplace_back("order_by", o.order_by);
  if (o.page_size_opt->count() > 0) params.emplace_back("page_size", o.page_size);
  params.emplace_back("page_token", o.page_token);

  Client client = Client::signed_in(ctx);
  const Value answer =
      client.get(o.which.empty() ? "/api/policies" : "/api/policies/" + q(o.which), params);
  Table table;
  std::size_t shown = 0;
  if (o.which.empty()) {
    // Only an explicit false warns; an answer without the field stays silent.
    if (is_false(answer["engine"])) {
      warn(ctx, "warning: the Cedar engine is not installed; governed resources will be denied");
    }
    table.push_back({"POLICY", "ENABLED", "ABOUT"});
    for (const Value& p : list_in(answer, "policies")) {
      // Masked before it is cut, so that no part of a secret is left.
      table.push_back({p["name"], own(ctx, is_false(p["enabled"]) ? "no" : "yes"),
                       first_chars(redact(ctx.con, text_of(p["about"])), 48)});
    }
  } else {
    // The option check in add_policies admits two words, so whatever is not "system" here is
    // "action-groups". The heading, the list's key in the answer and system_row all follow this
    // choice and must change together.
    const bool system = o.which == "system";
    table.push_back(system ? std::vector<Value>{"PRINCIPAL", "ROLE", "ENABLED", "NAME"}
                           : std::vector<Value>{"GROUP", "MEMBERS", "BINDINGS", "BUILTIN"});
    for (const Value& e : list_in(answer, system ? "system_policies" : "action_groups")) {
      table.push_back(system_row(ctx, o.which, e));
    }
  }
  // Less the heading row, which both branches have pushed, so the subtraction can't go below zero.
  shown = table.size() - 1;
  _emit(ctx, answer, table);
  // JSON output already contains the token, so the hint is for readers of the table. With 50 rows,
  // a total of 120 and the token abc it reads "50 of 120 shown; next page: --page-token abc"; an
  // absent total shows as "?".
  if (truthy(answer["next_page_token"]) && !ctx.g.json) {
    const Value& total = answer["total_size"];
    warn(ctx, std::to_string(shown) + " of " +
                  (total.is_null() ? "?" : one_line(ctx, text_of(total))) +
                  " shown; next page: --page-token " +
                  one_line(ctx, text_of(answer["next_page_token"])));
  }
  return EXIT_OK;
}

struct PolicyGetOptions {
  std::string name;
  std::string fields;
};

// Fetches one policy by its path, or through a filtered list when the name collides with another
// endpoint. Both routes end with the bare policy object in `policy`, so the output has the same
// shape, and both report an unknown name with the same message.
int cmd_policy_get(Ctx& ctx, const PolicyGetOptions& o) {
  Client client = Client::signed_in(ctx);
  const std::string missing = "no such policy '" + o.name + "'";
  Value policy;
  bool shadowed = false;
  for (const std::string& n : SHADOWED_POLICY_NAMES) shadowed = shadowed || n == o.name;
  // The name put between the quotes of the filter equals one of the fixed names here, so it holds
  // no quote that would need escaping.
  if (shadowed) {
    // These names are other endpoints' paths: look the policy up through the list instead.
    const Value answer = client.get(
        "/api/policies", {{"filter", "name = \"" + o.name + "\""}, {"read_mask", o.fields}});
    // The list route has no 404 for an unknown name; an empty result takes its place and must be
    // ruled out before the first item is read.
    const Value policies = items_of(answer, "policies");
    if (policies.empty()) throw CliError(missing);
    policy = policies.at(0);
  } else {
    const std::string path = "/api/policies/" + q(o.name);
    // Sent with the raw response kept, so that a 404 can be turned into the plain message; other
    // statuses are left to _checked.
    HttpResponse resp = client.send("GET", path, {{"read_mask", o.fields}});
    if (resp.status == 404) throw CliError(missing);
    policy = _checked(resp, path);
  }
  Table table{{"FIELD", "VALUE"}};
  if (policy.is_object()) {
    for (const auto& [field, value] : policy.as_object()) {
      // Strings are shown without quotes; numbers, lists and objects are shown as compact JSON.
      // Line breaks then become spaces, so that a multi-line policy text stays in one table row.
      std::string text = value.is_string() ? value.as_string() : json::write_compact(value);
      for (char& c : text) {
        if (c == '\n') c = ' ';
      }
      table.push_back({field, text});
    }
  }
  _emit(ctx, policy, table);
  return EXIT_OK;
}

// ---- trigger fire ---------------------------------------------------------------------------

struct FireOptions {
  std::string token;
  std::string message;
};

// Exactly as the outside system calls the trigger: no sign-in, the token in the path. The token
// is the trigger's secret, so no message names the path.
int cmd_trigger_fire(Ctx& ctx, const FireOptions& o) {
  // Must come before the request and before anything is printed, since output is masked only
  // against secrets already registered.
  ctx.con.add_secret(o.token);  // a reply that echoes it shows "***"
  Client client = Client::anonymous(ctx);
  Value body = Value::object();
  body.member("message") = o.message;
  HttpResponse resp = client.send("POST", "/api/hook/" + q(o.token), {}, body);
  if (resp.status == 404) throw CliError("unknown or disabled trigger");
  if (resp.status < 200 || resp.status > 299) {
    // The detail is text from the server and may repeat the token, so the token is cut out before
    // the text goes into the exception.
    std::string detail = redacted(_detail(resp), o.token);
    throw CliError("the trigger answered " + std::to_string(resp.status) +
                   (detail.empty() ? "" : ": " + detail));
  }
  // A successful reply may have no body at all; it is treated as an empty object instead of being
  // given to the parser.
  const Value answer = resp.body.empty() ? Value::object() : json::parse(resp.body);
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
    return EXIT_OK;
  }
  print_line(ctx, from_outside(ctx.con, text_of(answer["reply"])));
  // Unlike cmd_ask, the reply line is printed even for a skipped message, and only the exit code
  // tells the two apart.
  return truthy(answer["skipped"]) ? EXIT_INVALID : EXIT_OK;
}

// ---- eval run -----------------------------------------------------------------------------------

struct EvalRunOptions {
  std::string dataset;
  int version = 0;
  // Tells a typed --version from the initial 0; max_drop_opt does the same for --max-drop, where 0
  // is itself a meaningful limit. Both are set in add_eval_run and dereferenced without a check in
  // cmd_eval_run.
  CLI::Option* version_opt = nullptr;
  std::string agent;
  std::string split;
  std::vector<std::string> evaluators;
  std::string baseline;
  double max_drop = 0;
  CLI::Option* max_drop_opt = nullptr;
  bool fail_on_regression = false;
  double wait = 1800.0;
};

// Prints a headline with the verdict, then one row per metric set beside its baseline. Used for
// text output only; cmd_eval_run emits JSON itself.
void print_run(Ctx& ctx, const EvalRunOptions& o, const std::string& run_id, const Value& run) {
  const Value& comparison = run["comparison"];
  std::string head = "run " + one_line(ctx, run_id) + ": " +
                     one_line(ctx, text_of(or_else(run["dataset"], o.dataset))) + " v" +
                     one_line(ctx, text_of(run["dataset_version"])) + " — " +
                     one_line(ctx, text_of(run["status"]));
  // Without a comparison there is no verdict, so the headline says "no baseline". With one,
  // anything but an explicit true in "passed" reads as REGRESSION.
  if (truthy(comparison)) {
    head += std::string(is_true(comparison["passed"]) ? ", PASS" : ", REGRESSION") + " against " +
            one_line(ctx, text_of(comparison["baseline"]));
  } else {
    head += ", no baseline";
  }
  print_line(ctx, head);
  Table table{{"METRIC", "VALUE", "N", "BASELINE", "DELTA", ""}};
  const Value& metrics = run["metrics"];
  if (metrics.is_object()) {
    for (const auto& [name, m] : metrics.as_object()) {
      // Entries that are not objects have no value and count to show, and passed_items is left out
      // by name.
      if (name == "passed_items" || !m.is_object()) continue;
      // The baseline figures sit under the same metric name in the comparison. A metric the
      // baseline lacks keeps its row, with dashes for BASELINE and DELTA and no REGRESSED mark.
      const Value& against = comparison["metrics"][name];
      table.push_back({name, fixed_or_dash(m["value"], 3), m["n"],
                       fixed_or_dash(against["baseline"], 3), signed_fixed(against["delta"], 3),
                       own(ctx, is_true(against["regressed"]) ? "REGRESSED" : "")});
    }
  }
  _emit(ctx, run, table);
}

// Starts a run, polls its job once a second until it leaves "running" or the wait is over, then
// fetches the finished run for output and for the exit code. The start answer must give both ids:
// the job's for polling, the run's for the result.
int cmd_eval_run(Ctx& ctx, const EvalRunOptions& o) {
  Value body = Value::object();
  body.member("dataset") = o.dataset;
  // Sent even when empty, unlike the options below, which are left out of the request unless
  // given.
  body.member("baseline") = o.baseline;
  if (o.version_opt->count() > 0) body.member("version") = o.version;
  if (!o.agent.empty()) body.member("agent") = o.agent;
  if (!o.split.empty()) body.member("split") = o.split;
  // Judged by whether the option was typed, not by its value, so --max-drop 0 reaches the server
  // as a limit of zero.
  if (o.max_drop_opt->count() > 0) body.member("allowed_drop") = o.max_drop;
  if (!o.evaluators.empty()) {
    Value list = Value::array();
    for (const std::string& e : o.evaluators) list.push_back(e);
    body.member("evaluators") = std::move(list);
  }
  Client client = Client::signed_in(ctx);
  const Value started = client.post("/api/evals/runs", body);
  const std::string run_id = text_of(started["run"]["id"]);
  const std::string job_id = text_of(started["job"]["id"]);

  // The job is fetched at least once; the deadline is looked at only while it still runs.
  const auto start = ctx.pacing.now();
  // Fractions of a second are kept. Leaving aside the time the requests take, --wait 2.5 looks at
  // the job at 0, 1, 2 and 3 seconds and gives up at the last; --wait 0 looks once.
  const auto limit = std::chrono::duration<double>(o.wait);
  Value job;
  while (true) {
    // Stored as a value, not a reference: the answer is a temporary that ends with this statement,
    // and the job's error is still needed after the loop.
    job = client.get("/api/jobs/" + q(job_id))["job"];
    if (job["status"] != Value("running")) break;
    if (ctx.pacing.now() - start >= limit) {
      // Only the waiting ends here; no request to stop the run is sent. The message names the run
      // id so that the run can be looked up later.
      throw CliError("run " + run_id + " still running after " + shortest(o.wait) + " s",
                     EXIT_ERROR, {run_id});
    }
    ctx.pacing.sleep(std::chrono::seconds(1));
  }

  const Value run = client.get("/api/evals/runs/" + q(run_id));
  if (ctx.g.json) {
    _emit(ctx, run, std::nullopt);
  } else {
    print_run(ctx, o, run_id, run);
  }
  // The job's end only stops the polling; success is judged by the run's own status. When that is
  // not "completed", the reason is taken from the run's error, or from the job's if the run has
  // none.
  const bool completed = run["status"] == Value("completed");
  if (!completed) {
    warn(ctx, "run " + one_line(ctx, run_id) + " is " + one_line(ctx, text_of(run["status"])) +
                  ": " + one_line(ctx, text_of(or_else(run["error"], job["error"]))));
  }
  // A pipeline that cannot tell "worse" from "could not check" stops on both.
  if (o.fail_on_regression && (!completed || is_false(run["passed"]))) return EXIT_ERROR;
  // Also reached by an incomplete run when --fail-on-regression is off, and by a completed run
  // whose "passed" is absent or null, since only an explicit false counts as a regression.
  return EXIT_OK;
}

// ---- replay ---------------------------------------------------------------------------------

struct ReplayOptions {
  std::string candidate;
  int tickets = 50;
  bool fail_on_regression = false;
};

// Asks the server to replay past tickets under the candidate and reports its acceptance checks.
// The verdict is computed once, before the output branch, so JSON and text runs give the same exit
// code.
int cmd_replay(Ctx& ctx, const ReplayOptions& o) {
  Client client = Client::signed_in(ctx);
  Value body = Value::object();
  body.member("candidate_id") = o.candidate;
  body.member("tickets") = o.tickets;
  const Value answer = client.post("/api/replays", body);
  const Value& acceptance = answer["acceptance"];
  // Strict on purpose of the gate: an answer with no acceptance result counts as not passed, so
  // with the flag set it ends in EXIT_ERROR.
  const bool passed = is_true(acceptance["passed"]);
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
  } else {
    print_line(ctx, "replay " + one_line(ctx, text_of(answer["id"])) + ": " +
                        one_line(ctx, cell_text(or_else(answer["tickets"], 0))) + " ticket(s), " +
                        one_line(ctx, cell_text(or_else(answer["changed_tickets"], 0))) +
                        " changed — " + (passed ? "PASS" : "REGRESSION"));
    Table table{{"CHECK", "BASELINE", "CANDIDATE", ""}};
    for (const Value& c : list_in(acceptance, "checks")) {
      // A check may carry a single "value" in place of a baseline, and that then fills the
      // BASELINE column. Only null falls through, so a baseline of 0 is shown as 0.
      const Value& baseline = c["baseline"].is_null() ? c["value"] : c["baseline"];
      table.push_back({c["check"], baseline.is_null() ? Value("-") : baseline,
                       c["candidate"].is_null() ? Value("-") : c["candidate"],
                       own(ctx, is_true(c["passed"]) ? "" : "FAILED")});
    }
    _emit(ctx, answer, table);
  }
  return o.fail_on_regression && !passed ? EXIT_ERROR : EXIT_OK;
}

}  // namespace

void add_agents(Verbs& v) {
  v.verb(v.root(), "agents", "list agents and their bindings", cmd_agents);
}

void add_ask(Verbs& v) {
  // The parser writes into these fields after this function has returned, and the handler reads
  // them later still. The handler's copy of the shared pointer keeps them alive for both; a local
  // struct would leave the options bound to dead memory. The other verbs with options follow the
  // same pattern.
  auto o = std::make_shared<AskOptions>();
  CLI::App* c = v.verb(v.root(), "ask", "run one agent and print its reply",
                       [o](Ctx& ctx) { return cmd_ask(ctx, *o); });
  c->add_option("agent", o->agent)->required();
  c->add_option("message", o->message)->required();
}

void add_usage(Verbs& v) {
  // The 7 is the default number of days, and it is always sent, typed or not.
  auto days = std::make_shared<int>(7);
  CLI::App* c = v.verb(v.root(), "usage", "tokens and spend",
                       [days](Ctx& ctx) { return cmd_usage(ctx, *days); });
  c->add_option("--days", *days)->type_name("N");
}

void add_policies(Verbs& v) {
  auto o = std::make_shared<PoliciesOptions>();
  CLI::App* c = v.verb(v.root(), "policies", "Cedar policies",
                       [o](Ctx& ctx) { return cmd_policies(ctx, *o); });
  c->add_option("which", o->which,
                "the role bindings (system) or the roles (action-groups) instead of the Cedar "
                "policies")
      ->check(CLI::IsMember({"system", "action-groups"}));
  c->add_option("--filter", o->filter,
                "AIP-160 filter, e.g. 'scope.effect = forbid AND tags.env = prod'");
  c->add_option("--order-by", o->order_by,
                "name, display_name, created_at or updated_at; asc or desc");
  // The option belongs to the CLI11 app, so this raw pointer is not to be deleted and holds only
  // as long as the app does.
  o->page_size_opt = c->add_option("--page-size", o->page_size,
                                   "1-100 (system lists: up to 1000, default 50); default every "
                                   "match")
                         ->type_name("N");
  c->add_option("--page-token", o->page_token, "the next page, from the previous one");
}

// The parent command is passed in by the caller, so this verb sits below it rather than at the
// root.
void add_policy_get(Verbs& v, CLI::App& policy) {
  auto o = std::make_shared<PolicyGetOptions>();
  CLI::App* c =
      v.verb(policy, "get", "show one policy", [o](Ctx& ctx) { return cmd_policy_get(ctx, *o); });
  c->add_option("name", o->name)->required();
  c->add_option("--fields", o->fields, "comma-separated fields to return (the name always is)");
}

void add_network(Verbs& v) {
  auto days = std::make_shared<int>(7);
  CLI::App* c = v.verb(v.root(), "network", "which agent calls which provider",
                       [days](Ctx& ctx) { return cmd_network(ctx, *days); });
  c->add_option("--days", *days)->type_name("N");
}

void add_trigger_fire(Verbs& v, CLI::App& trigger) {
  auto o = std::make_shared<FireOptions>();
  CLI::App* c = v.verb(trigger, "fire", "post a message to a trigger",
                       [o](Ctx& ctx) { return cmd_trigger_fire(ctx, *o); });
  c->add_option("token", o->token)->required();
  c->add_option("message", o->message)->required();
}

void add_eval_run(Verbs& v, CLI::App& eval) {
  auto o = std::make_shared<EvalRunOptions>();
  CLI::App* c = v.verb(eval, "run", "run a dataset and compare it with a baseline",
                       [o](Ctx& ctx) { return cmd_eval_run(ctx, *o); });
  c->add_option("--dataset", o->dataset)->required();
  o->version_opt = c->add_option("--version", o->version)->type_name("N");
  c->add_option("--agent", o->agent, "AGENT or AGENT@VERSION_ID");
  // The empty string is accepted and means the same as leaving the option out, since cmd_eval_run
  // sends the split only when it is not empty.
  c->add_option("--split", o->split)->check(CLI::IsMember({"", "calibrate", "holdout"}));
  // One name per flag: "--evaluator a --evaluator b" collects two. Without the last call, a vector
  // option would go on to take the words that follow it as further names.
  c->add_option("--evaluator", o->evaluators)->type_name("NAME")->allow_extra_args(false);
  c->add_option("--baseline", o->baseline,
                "a run id, 'pinned', 'latest' or 'none' (default: pinned, if any)");
  o->max_drop_opt = c->add_option("--max-drop", o->max_drop)->type_name("X");
  c->add_flag("--fail-on-regression", o->fail_on_regression);
  // The default itself is the initial value in EvalRunOptions; the number in this help text has to
  // be changed along with it.
  c->add_option("--wait", o->wait, "seconds to wait for the run (default 1800)")
      ->type_name("SECONDS");
}

void add_replay(Verbs& v) {
  auto o = std::make_shared<ReplayOptions>();
  CLI::App* c = v.verb(v.root(), "replay", "replay decided tickets under a settings candidate",
                       [o](Ctx& ctx) { return cmd_replay(ctx, *o); });
  c->add_option("--candidate", o->candidate, "the candidate id")->required();
  c->add_option("--tickets", o->tickets, "how many (1-200)")->type_name("N");
  c->add_flag("--fail-on-regression", o->fail_on_regression,
              "exit 1 when the replay's acceptance fails");
}

}  // namespace vantrel::cli::vtl
