// The bundle and lifecycle verbs, made for a pipeline: export, plan, apply, delete, agent
// create/start/stop/delete, policy validate, trigger pause/resume. Exit statuses: 0 nothing
// pending, 2 pending or invalid, 1 an error or a refusal.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/gitops/gitops.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "cli/vtl/bundle_file.h"
#include "cli/vtl/client.h"
#include "cli/vtl/emit.h"
#include "cli/vtl/verbs.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::vtl {

namespace {

using json::Value;

// True only for an explicit false. A null or a value of another type does not count, so a verdict
// is treated as a refusal only when the instance says so.
bool is_false(const Value& v) { return v.is_bool() && !v.as_bool(); }

// Server names joined by ", ", each on one line.
std::string joined(const Ctx& ctx, const std::vector<std::string>& items) {
  std::string out;
  // Each item is masked and put on one line before joining, so "tools" and "model" give "tools,
  // model".
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + one_line(ctx, item);
  return out;
}

// A 404 as `message`; any other failure through _checked. The answer's parsed body.
Value answer_of(const HttpResponse& resp, const std::string& path, const std::string& message) {
  // Tested before _checked, so that the caller's message, which names the missing thing, wins over
  // the general one.
  if (resp.status == 404) throw CliError(message);
  return _checked(resp, path);
}

// ---- export ---------------------------------------------------------------------------------

struct ExportOptions {
  std::string agent;
  // Sent as one comma-separated parameter; when empty, Client::send leaves it out.
  std::string sections;
  // Empty or "-" means stdout.
  std::string output;
};

// Uses send() and not get(), because get() returns parsed JSON and writing that out again could
// change the bytes. The status therefore has to be checked by hand.
int cmd_export(Ctx& ctx, const ExportOptions& o) {
  Client client = Client::signed_in(ctx);
  const std::string path =
      o.agent.empty() ? "/api/export" : "/api/agents/" + q(o.agent) + "/export";
  HttpResponse resp = client.send("GET", path, {{"sections", o.sections}});
  if (resp.status == 404) throw CliError("no such agent '" + o.agent + "'");
  if (resp.status >= 300) {
    (void)_checked(resp, path);
    // Reached only if _checked returns despite the status. The detail is also passed as an outside
    // part, so that the printer of failures masks secrets in it.
    const std::string detail = _detail(resp);
    throw CliError(path + " failed (" + std::to_string(resp.status) + "): " + detail, EXIT_ERROR,
                   {detail});
  }
  // The server's bytes, unchanged: two exports of the same agent diff cleanly.
  std::string text = std::move(resp.body);
  if (!o.output.empty() && o.output != "-") {
    // A file gets a line feed only when it lacks one; further trailing line feeds are kept as
    // sent.
    if (text.empty() || text.back() != '\n') text += '\n';
    write_whole_file(o.output, text);
    // Goes to stderr, so stdout stays empty when a file is written.
    warn(ctx, "wrote " + from_outside(ctx.con, o.output));
    return EXIT_OK;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing line feeds were stripped above, so "{}\n\n" and "{}" both print as "{}\n". Control
  // characters are escaped only for a terminal; a pipe or a redirect gets the text as it came.
  ctx.con.out() << (ctx.con.stdout_is_tty ? visible(text) : text) << "\n" << std::flush;
  return EXIT_OK;
}

// ---- plan, apply ------------------------------------------------------------------------------

struct PlanOptions {
  std::string file;
  std::string reason;
  // Set only by apply's --dry-run. cmd_plan does not read it and asks for a dry run regardless.
  bool dry_run = false;
};

// Plan and apply send the same request to the same path and differ only in `dry_run`, so a plan is
// the instance's own answer about that bundle. An empty reason is sent as "".
Value apply_body(const Value& bundle, bool dry_run, const std::string& reason) {
  Value body = Value::object();
  body.member("bundle") = bundle;
  body.member("dry_run") = dry_run;
  body.member("reason") = reason;
  return body;
}

// A refusal's reason: the detail's message (and where in the file), or the detail's text.
std::string refusal_message(const Value& detail) {
  // A detail with message "bad value" and at "spec.tools" becomes "bad value (at spec.tools)". An
  // object without a message is shown whole as compact JSON, and a detail that is no object as its
  // text.
  if (!detail.is_object()) return text_of(detail);
  const Value* message = detail.find("message");
  std::string out = message != nullptr ? text_of(*message) : json::write_compact(detail);
  const std::string at = text_of(detail["at"]);
  if (!at.empty()) out += " (at " + at + ")";
  return out;
}

// The refusal lines of an answer whose `valid` is false, on stderr.
void report_refusals(Ctx& ctx, const Value& answer) {
  // Agents without a refusal are skipped, so a mixed answer lists only those that were turned
  // down. Each server piece goes through one_line() separately, so none can start a line of its
  // own.
  for (const Value& row : list_in(answer, "agents")) {
    const Value& refusal = row["refusal"];
    if (refusal.is_null()) continue;
    warn(ctx, "vtl: " + one_line(ctx, text_of(row["agent"])) + ": refused (" +
                  one_line(ctx, text_of(refusal["status"])) +
                  "): " + one_line(ctx, refusal_message(refusal["detail"])));
  }
}

// The bundle file of a plan or an apply, every bundle in it named, read before signing in.
Value named_bundle(Ctx& ctx, const std::string& file) {
  // The names are thrown away; _bundle_names is called for its exception, which stops a bundle
  // with a nameless agent before any request is made.
  Value bundle = _read_bundle(ctx.con, file);
  (void)_bundle_names(bundle);
  return bundle;
}

// Prints one line per agent, then chooses the exit status. A refusal outranks pending changes: an
// answer whose `valid` is false ends with 1 even when some rows have changes.
int cmd_plan(Ctx& ctx, const PlanOptions& o) {
  const Value bundle = named_bundle(ctx, o.file);
  Client client = Client::signed_in(ctx);
  const Value answer = client.post("/api/agents/apply", apply_body(bundle, true, o.reason));
  bool pending = false;
  std::string lines;
  for (const Value& row : list_in(answer, "agents")) {
    const std::vector<std::string> changes = _pending(row);
    pending = pending || !changes.empty();
    // Only a list holding exactly "create" reads as a new agent. An empty list gives "no changes",
    // and {"tools", "model"} gives "would change tools, model".
    std::string state = changes.empty() ? "no changes"
                        : changes == std::vector<std::string>{"create"}
                            ? "would be created"
                            : "would change " + joined(ctx, changes);
    // The verdict of this one row; the exit status depends on the answer's own `valid` below.
    if (is_false(row["valid"])) state += " — REFUSED";
    lines += one_line(ctx, text_of(row["agent"])) + ": " + state + "\n";
  }
  // The answer is printed before the refusal check, so a refused plan still shows its rows or its
  // JSON on stdout, with the reasons on stderr.
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
  } else {
    ctx.con.out() << for_person(ctx.con, lines) << std::flush;
  }
  if (is_false(answer["valid"])) {
    report_refusals(ctx, answer);
    return EXIT_ERROR;
  }
  return pending ? EXIT_INVALID : EXIT_OK;
}

int cmd_apply(Ctx& ctx, const PlanOptions& o) {
  // Handed over before anything is read: stdin can be consumed only once, and cmd_plan reads the
  // bundle itself.
  if (o.dry_run) return cmd_plan(ctx, o);
  const Value bundle = named_bundle(ctx, o.file);
  Client client = Client::signed_in(ctx);
  const Value answer = client.post("/api/agents/apply", apply_body(bundle, false, o.reason));
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
  } else {
    std::string lines;
    for (const Value& row : list_in(answer, "agents")) {
      std::string line = one_line(ctx, text_of(row["agent"])) + ": ";
      std::vector<std::string> changed;
      // The sections are collected first because the wording depends on whether there are any.
      for (const Value& section : list_in(row, "changed")) {
        changed.push_back(text_of(section));
      }
      // Creation wins over the list of changed sections, which is then not printed. Otherwise a
      // row for "a1" with changed ["tools", "model"] and version_id 7 reads "a1: updated tools,
      // model (version 7)".
      if (row["created"] == Value(true)) {
        line += "created";
      } else if (!changed.empty()) {
        line += "updated " + joined(ctx, changed);
      } else {
        line += "no changes";
      }
      if (truthy(row["version_id"]))
        line += " (version " + one_line(ctx, text_of(row["version_id"])) + ")";
      lines += line + "\n";
    }
    ctx.con.out() << for_person(ctx.con, lines) << std::flush;
  }
  // An apply the instance refused changed nothing: never report it as done.
  if (is_false(answer["valid"])) {
    // The rows above have already been printed; the refusal lines and status 1 are what mark the
    // apply as not done.
    report_refusals(ctx, answer);
    return EXIT_ERROR;
  }
  return EXIT_OK;
}

// ---- delete, agent delete ------------------------------------------------------------------

struct DeleteOptions {
  // Each delete verb registers just one of `file` and `agent`, and cmd_delete tells them apart by
  // whether `file` is empty.
  std::string file;   // delete: the bundle naming the agents
  std::string agent;  // agent delete: the one agent
  bool dry_run = false;
  bool force = false;
  std::string reason;
  bool ignore_not_found = false;
};

// Serves both delete verbs: it builds the list of names, sends one request per name in order, and
// reports once all have been answered. There is no rollback, so a failure halfway leaves the
// earlier agents deleted and prints no report of them.
int cmd_delete(Ctx& ctx, const DeleteOptions& o) {
  // The bundle is read and its names checked before signing in, so a bad file deletes nothing.
  const std::vector<std::string> names = o.file.empty()
                                             ? std::vector<std::string>{o.agent}
                                             : _bundle_names(_read_bundle(ctx.con, o.file));
  Client client = Client::signed_in(ctx);
  // An unset flag becomes null, which Client::send leaves out, so a plain delete carries neither
  // parameter.
  const Params params = {{"dry_run", o.dry_run ? Value(true) : Value()},
                         {"force", o.force ? Value(true) : Value()}};
  // Without a reason the request has no body at all, rather than an empty object.
  std::optional<Value> body;
  if (!o.reason.empty()) {
    body = Value::object();
    body->member("reason") = o.reason;
  }
  // Every delete runs before the report: one that fails ends the command, and those before it
  // stay deleted.
  std::vector<std::pair<std::string, Value>> results;
  for (const std::string& name : names) {
    const std::string path = "/api/gateway/agents/" + q(name);
    HttpResponse resp = client.send("DELETE", path, params, body);
    if (resp.status == 404 && o.ignore_not_found) {
      // Null marks an agent that was not there. The text report below turns it into "not there",
      // and with --json it stands as the value under the agent's name.
      results.emplace_back(name, Value());
      continue;
    }
    results.emplace_back(name, answer_of(resp, path, "no such agent '" + name + "'"));
  }
  if (ctx.g.json) {
    Value report = Value::object();
    // Moves the results out, which is fine only because this branch returns before the text report
    // would read them.
    for (auto& [name, result] : results) report.set(name, std::move(result));
    _emit(ctx, report, std::nullopt);
    return EXIT_OK;
  }
  std::string lines;
  for (const auto& [given, result] : results) {
    // The name comes from the command line or the bundle file, so it is masked like other outside
    // text; the untouched `given` was needed for the request path.
    const std::string name = from_outside(ctx.con, given);
    // Tested before the dry run, so that a missing agent is not reported as "would delete".
    if (result.is_null()) {
      lines += name + ": not there\n";
    } else if (o.dry_run) {
      lines += name + ": would delete — " + from_outside(ctx.con, to_json(result)) + "\n";
    } else {
      lines += name + ": deleted\n";
    }
  }
  ctx.con.out() << for_person(ctx.con, lines) << std::flush;
  return EXIT_OK;
}

// The parser keeps references into `o`, so it must outlive the parse. Both callers pass an object
// owned by a shared pointer that the verb's lambda also holds.
void add_delete_options(CLI::App* c, DeleteOptions& o) {
  c->add_flag("--dry-run", o.dry_run, "show what the delete would touch; change nothing");
  c->add_flag("--force", o.force, "delete even with policies or workflows naming the agent");
  c->add_option("--reason", o.reason);
  c->add_flag("--ignore-not-found", o.ignore_not_found);
}

// ---- agent create, start, stop ----------------------------------------------------------------

struct CreateOptions {
  // May stay empty, as the argument is optional.
  std::string name;
  std::string blueprint;
  std::string provider;
  std::string model;
  std::vector<std::string> tags;
};

int cmd_agent_create(Ctx& ctx, const CreateOptions& o) {
  Client client = Client::signed_in(ctx);
  const Value body = blueprint_install_body(o.name, o.provider, o.model, o.tags);
  const Value answer = client.post("/api/gateway/blueprints/" + q(o.blueprint) + "/install", body);
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
  } else {
    // The name printed is the one in the answer, not `o.name`, which is empty when the caller left
    // the choice to the blueprint.
    print_line(ctx, "created " + one_line(ctx, text_of(answer["agent"])) + " from blueprint " +
                        from_outside(ctx.con, o.blueprint));
  }
  return EXIT_OK;
}

// Backs both start and stop: `action` is the last part of the path, and the answer's lifecycle
// tells what state resulted. The line reports that state, not the one asked for, so a start need
// not print a running agent.
int cmd_agent_switch(Ctx& ctx, const std::string& agent, const std::string& action) {
  Client client = Client::signed_in(ctx);
  const std::string path = "/api/agents/" + q(agent) + "/" + action;
  const Value answer = answer_of(
      client.send("POST", path, {}, Value::object()), path,
      "no managed agent '" + agent + "' — only a managed agent is started and stopped here");
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
    return EXIT_OK;
  }
  const Value& lifecycle = answer["lifecycle"];
  // A null state prints as "?"; for an agent "a1" the line is then "a1: ?", followed by the reason
  // if there is one.
  std::string line =
      from_outside(ctx.con, agent) + ": " +
      (lifecycle["state"].is_null() ? "?" : one_line(ctx, text_of(lifecycle["state"])));
  if (truthy(lifecycle["reason"])) line += " — " + one_line(ctx, text_of(lifecycle["reason"]));
  print_line(ctx, line);
  return EXIT_OK;
}

// ---- policy validate ------------------------------------------------------------------------

struct ValidateOptions {
  std::string file;
  // Turns warnings into failures; the flag is applied here and is not sent to the instance.
  bool strict = false;
};

// The Cedar text of a policy file: the file itself, or the `body` of a JSON policy (a policy as
// its GET returns it).
std::string cedar_text(Console& con, const std::string& file) {
  std::string text = _read_text(con, file);
  // The name decides, not the content: anything not ending in ".json", stdin's "-" included, is
  // passed on as Cedar text.
  if (!file.ends_with(".json")) return text;
  Value doc;
  try {
    doc = json::parse(text);
  } catch (const json::ParseError& e) {
    throw CliError(file + ": not JSON (" + e.what() + ")");
  }
  const Value* body = doc.find("body");
  // A missing `body` and one that is not a string are refused alike, before any request is made.
  if (body == nullptr || !body->is_string()) {
    throw CliError(file + ": a JSON policy file carries its Cedar as `body`");
  }
  return body->as_string();
}

// Compiles the policy on the instance and derives the verdict from the answer and --strict.
// Diagnostics go to stderr and the closing verdict to stdout, so a pipeline can keep them apart.
int cmd_policy_validate(Ctx& ctx, const ValidateOptions& o) {
  Value body = Value::object();
  // The file is read before signing in, so an unreadable one costs no request.
  body.member("body") = cedar_text(ctx.con, o.file);
  Client client = Client::signed_in(ctx);
  const Value answer = client.post("/api/policies/validate", body);
  const Value diagnostics = items_of(answer, "diagnostics");
  // Only the exact severity "warning" counts towards --strict.
  bool warned = false;
  for (const Value& d : diagnostics.as_array())
    warned = warned || d["severity"] == Value("warning");
  // With --strict a statement that compiles but can never match fails too.
  const bool valid = answer["valid"] == Value(true) && !(o.strict && warned);
  // The answer is printed as received. With --strict and a warning its `valid` can be true while
  // the exit status is 2, so scripts must look at the status.
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
  } else {
    for (const Value& d : diagnostics.as_array()) {
      const Value& line = d["line"];
      // A missing line number and 0 both mean the finding has no position, and it is shown against
      // "policy" as a whole.
      const bool has_line = line.is_number() && line.as_double() != 0;
      std::string text =
          from_outside(ctx.con, o.file) + ": " +
          (has_line ? "line " + one_line(ctx, text_of(line)) : "policy") + ": " +
          one_line(ctx, text_of(d["severity"].is_null() ? Value("error") : d["severity"])) + ": " +
          one_line(ctx, text_of(d["code"])) + " " + one_line(ctx, text_of(d["message"]));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // Trailing blanks were cut because an empty message would leave one after the code.
      warn(ctx, text);
    }
    // Covers an invalid answer without diagnostics, which would otherwise fail with no reason
    // given. A --strict failure cannot land here, as it needs at least one warning.
    if (!valid && diagnostics.empty()) {
      warn(ctx,
           from_outside(ctx.con, o.file) + ": " +
               (truthy(answer["error"]) ? one_line(ctx, text_of(answer["error"])) : "invalid"));
    }
    print_line(ctx, from_outside(ctx.con, o.file) + (valid ? ": valid" : ": INVALID"));
  }
  return valid ? EXIT_OK : EXIT_INVALID;
}

// ---- trigger pause, resume ------------------------------------------------------------------

int cmd_trigger_switch(Ctx& ctx, const std::string& name, const std::string& action) {
  Client client = Client::signed_in(ctx);
  const std::string path = "/api/triggers/" + q(name) + "/" + action;
  // Sends an empty JSON object, not an empty body, and turns a 404 into a message naming the
  // trigger.
  const Value answer = answer_of(client.send("POST", path, {}, Value::object()), path,
                                 "no such trigger '" + name + "'");
  if (ctx.g.json) {
    _emit(ctx, answer, std::nullopt);
    return EXIT_OK;
  }
  // Only an explicit `changed` of false adds the suffix: pausing a trigger that is already paused
  // prints "t1: paused (already)".
  print_line(ctx, from_outside(ctx.con, name) + (action == "pause" ? ": paused" : ": resumed") +
                      (is_false(answer["changed"]) ? " (already)" : ""));
  return EXIT_OK;
}

}  // namespace

void add_policy_validate(Verbs& v, CLI::App& policy) {
  // Shared between the parser, which writes into it, and the lambda, which reads it when the verb
  // runs and keeps it alive until then. The other registrations below follow the same pattern.
  auto o = std::make_shared<ValidateOptions>();
  CLI::App* c =
      v.verb(policy, "validate", "compile a policy file on the instance; exit 2 if invalid",
             [o](Ctx& ctx) { return cmd_policy_validate(ctx, *o); });
  c->add_option("file", o->file, "Cedar text, or JSON with `body`; - for stdin")->required();
  c->add_flag("--strict", o->strict, "also fail on a warning (a statement that can never match)");
}

void add_trigger_pause_resume(Verbs& v, CLI::App& trigger) {
  for (const auto& [action, help] :
       {std::pair<std::string, std::string>{"pause", "stop a trigger acting, keeping it"},
        {"resume", "switch a paused trigger back on"}}) {
    // Made anew in each pass, so pause and resume do not share one argument. The lambda copies
    // `action` too, because the list it comes from is gone once the loop ends.
    auto name = std::make_shared<std::string>();
    CLI::App* c = v.verb(trigger, action, help, [name, action](Ctx& ctx) {
      return cmd_trigger_switch(ctx, *name, action);
    });
    c->add_option("name", *name)->required();
  }
}

void add_export(Verbs& v) {
  auto o = std::make_shared<ExportOptions>();
  CLI::App* c = v.verb(v.root(), "export", "an agent (or every agent) as a bundle file",
                       [o](Ctx& ctx) { return cmd_export(ctx, *o); });
  c->add_option("agent", o->agent, "omit for every agent");
  c->add_option("--sections", o->sections, "comma-separated sections only");
  c->add_option("-o,--output", o->output, "write here instead of stdout");
}

void add_plan_apply(Verbs& v) {
  auto plan = std::make_shared<PlanOptions>();
  CLI::App* p = v.verb(v.root(), "plan",
                       "what applying a bundle would change: exit 0 none, 2 pending, 1 refused",
                       [plan](Ctx& ctx) { return cmd_plan(ctx, *plan); });
  // A separate object from plan's, so the two verbs never write into each other's options.
  auto apply = std::make_shared<PlanOptions>();
  CLI::App* a = v.verb(v.root(), "apply", "make the instance what a bundle says",
                       [apply](Ctx& ctx) { return cmd_apply(ctx, *apply); });
  // The raw pointers serve only this loop; the shared pointers captured by the lambdas own the
  // objects.
  for (auto [c, o] : {std::pair{p, plan.get()}, std::pair{a, apply.get()}}) {
    c->add_option("-f,--file", o->file, "the bundle; - for stdin")->required();
    c->add_option("--reason", o->reason, "why, for a change that weakens a control");
  }
  a->add_flag("--dry-run", apply->dry_run, "plan only (plan's exit codes)");
}

void add_delete(Verbs& v) {
  auto o = std::make_shared<DeleteOptions>();
  CLI::App* c = v.verb(v.root(), "delete", "delete every agent a bundle file names",
                       [o](Ctx& ctx) { return cmd_delete(ctx, *o); });
  // Required here, while `agent` stays empty, so cmd_delete takes its names from the bundle.
  c->add_option("-f,--file", o->file)->required();
  add_delete_options(c, *o);
}

void add_agent_lifecycle(Verbs& v, CLI::App& agent) {
  auto create = std::make_shared<CreateOptions>();
  CLI::App* c = v.verb(agent, "create", "a new agent from a blueprint",
                       [create](Ctx& ctx) { return cmd_agent_create(ctx, *create); });
  c->add_option("name", create->name, "the new agent's id (default: the blueprint's)");
  c->add_option("--from-blueprint", create->blueprint)->required();
  c->add_option("--provider", create->provider);
  c->add_option("--model", create->model);
  // A list option would otherwise swallow the words after it. With one value per flag, tags are
  // repeated as "--tag a=1 --tag b=2", and a name that follows is still read as the name.
  c->add_option("--tag", create->tags, "key=value")->allow_extra_args(false);

  for (const auto& [action, help] :
       {std::pair<std::string, std::string>{"start", "start a managed agent"},
        {"stop", "stop a managed agent"}}) {
    // One string per verb, owned jointly with the lambda, as for the trigger verbs.
    auto name = std::make_shared<std::string>();
    CLI::App* s = v.verb(agent, action, help,
                         [name, action](Ctx& ctx) { return cmd_agent_switch(ctx, *name, action); });
    s->add_option("agent", *name)->required();
  }

  // Leaves `file` empty, which makes cmd_delete take the single `agent`. The flags are the same as
  // for the bundle delete, since both go through add_delete_options.
  auto del = std::make_shared<DeleteOptions>();
  CLI::App* d =
      v.verb(agent, "delete", "delete an agent", [del](Ctx& ctx) { return cmd_delete(ctx, *del); });
  d->add_option("agent", del->agent)->required();
  add_delete_options(d, *del);
}

}  // namespace vantrel::cli::vtl
