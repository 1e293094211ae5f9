// The tenant group: which solutions a tenant has (show, set, infer), and adopting the history
// an instance gathered before it had tenants into one home tenant.
//
// The server does the work and the auditing; the client guards the two destructive operations
// (a row that turns solutions off, an adoption) with a dry run and a required reason.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/base/tree_state.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

using json::Value;

// The mark of an empty list in the solution tables and notes.
constexpr const char* NONE_MARK = "—";

// Each row pushed in _solutions_table holds two cells in this order; a new column needs a new cell
// there.
const std::vector<std::string> SOLUTIONS_HEADER = {"solution", "modules"};
// Five cells per row, filled in cmd_tenant_solutions_infer from tenant, current, keys,
// would_remove and ambiguous, in that order.
const std::vector<std::string> INFER_HEADER = {"tenant", "now", "proposed", "would turn off",
                                               "ambiguous"};
// One row per kind of record, with the count the server gave for it.
const std::vector<std::string> ADOPT_HEADER = {"records", "count"};

// The empty tenant id addresses the instance's own row, the default of every tenant.
std::string _solutions_path(const std::string& tenant) {
  // The show and set commands both build their path here, so '' means the instance's row in
  // either. The infer command builds its own path and does not use this branch.
  return tenant.empty() ? "/api/instance/solutions" : "/api/tenants/" + q(tenant) + "/solutions";
}

// Turns a not-found answer into a message that names the tenant. Every request here whose path
// holds one tenant passes it; the infer GET, which covers all tenants, does not.
RequestOptions no_tenant(const std::string& tenant) {
  return not_found_as("no such tenant: " + tenant);
}

// An empty vector gives an empty array, not null. The set command depends on the difference,
// because null in the body is how it asks for the row to be removed.
Value strings(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// Prints the answer of both show and set, so the two must return the same shape: solutions,
// modules by solution, tenant, from and ceiling. The table comes first, then one line that says
// whose row decided the result.
void _solutions_table(Args& args, const Value& answer) {
  const std::string fmt = _fmt(args);
  std::vector<Row> rows;
  const Value& keys = items_of(answer, "solutions");
  for (const Value& key : keys.as_array()) {
    // Modules are looked up by the solution's own key. With solutions itsm and sap, and modules
    // holding sap.s4 under sap, the rows are "itsm, —" and "sap, sap.s4".
    rows.push_back({key, Value(join(answer["modules"][text_of(key)], ", ", NONE_MARK))});
  }
  emit(args.con, fmt, answer, SOLUTIONS_HEADER, rows);
  // A structured format has already received the whole answer through emit, so the prose line is
  // for readers of the table only.
  if (structured(fmt)) return;
  // The id is the server's text and goes into a line of prose, so it passes through from_outside
  // first. An empty id is the instance's own row and needs a visible name.
  std::string tenant = from_outside(args.con, text_of(answer["tenant"]));
  if (tenant.empty()) tenant = "(instance)";
  // Says where the solutions come from, which need not be the tenant asked for. A tenant acme
  // without a row, answered with from "instance", reads "acme: the instance's row".
  const std::string from = answer.get_string("from");
  std::string whose;
  if (from == "tenant") whose = "its own row";
  if (from == "instance") whose = "the instance's row";
  if (from == "default") whose = "no row: every GA solution";
  std::string line = tenant + ": " + whose;
  // The ceiling is mentioned only when the answer lists one, for example "acme: its own row;
  // deployment ceiling itsm,sap".
  if (!answer["ceiling"].empty())
    line += "; deployment ceiling " + join_outside(args.con, answer["ceiling"], ",");
  note(args.con, line);
}

// --- show, set --------------------------------------------------------------------------

struct ShowOptions {
  std::string tenant;
};

int cmd_tenant_solutions_show(Args& args, const ShowOptions& o) {
  return _run(args, [&](Session& s) {
    _solutions_table(args, s.get(_solutions_path(o.tenant), no_tenant(o.tenant)));
    return EXIT_OK;
  });
}

struct SetOptions {
  std::string tenant;
  std::vector<std::string> solutions;
  // Together with an empty solutions list this asks for removal of the row; the command refuses
  // the flag when solutions are named too.
  bool use_default = false;
  std::string plan;
  bool dry_run = false;
  std::string reason;
};

// Replaces the row with exactly the named solutions, or removes it with --default. The arguments
// are checked and the body is built before _run, so a bad combination fails without a request.
int cmd_tenant_solutions_set(Args& args, const SetOptions& o) {
  // The two sides are equal in just the two bad cases: --default with solutions (true and true),
  // and neither of them (false and false). Exactly one of the two must be given.
  if (o.use_default == !o.solutions.empty()) {
    throw CliError("name the solutions (e.g. itsm sap sap.s4), or --default to remove the row",
                   EXIT_INVALID);
  }
  Value body = Value::object();
  // Null removes the row, while an array becomes its new content. The list is the full set wanted,
  // not additions to what is there.
  body.member("solutions") = o.use_default ? Value() : strings(o.solutions);
  // The reason is sent as typed, even when empty. Whether anything turns off is learned from the
  // server's answer, so the client cannot tell at this point if one is needed.
  body.member("reason") = o.reason;
  body.member("plan") = o.plan;
  // Repeats the id already in the path. For the instance's row it is the empty string, the same as
  // the argument.
  body.member("confirm_id") = o.tenant;
  return _run(args, [&](Session& s) {
    RequestOptions opts = no_tenant(o.tenant);
    // Here the dry run travels as a query parameter and is left out when not asked for;
    // adopt-legacy sends its own as a member of the body.
    if (o.dry_run) opts.params.emplace_back("dry_run", true);
    const Value answer = s.put(_solutions_path(o.tenant), body, opts);
    _solutions_table(args, answer);
    const Value& on = answer["impact"]["turned_on"];
    const Value& off = answer["impact"]["turned_off"];
    // The impact line appears only when something changes. A dry run that adds hr and removes
    // nothing reads "would turn on: hr; off: — (no data is deleted)".
    if (!structured(_fmt(args)) && (!on.empty() || !off.empty())) {
      note(args.con, std::string(o.dry_run ? "would turn" : "turned") +
                         " on: " + join_outside(args.con, on, ", ", NONE_MARK) + "; off: " +
                         join_outside(args.con, off, ", ", NONE_MARK) + " (no data is deleted)");
    }
    return EXIT_OK;
  });
}

// --- infer ------------------------------------------------------------------------------

struct InferOptions {
  bool apply = false;
};

// Flattens the object of key to things into one cell: sap with a and b, then hr with c, becomes
// "sap: a, b; hr: c" if the object yields them in that order. Anything that is not an object, or
// is empty, gives the dash.
std::string ambiguous_text(const Value& ambiguous) {
  if (!ambiguous.is_object() || ambiguous.empty()) return NONE_MARK;
  std::string out;
  for (const auto& [key, things] : ambiguous.as_object()) {
    if (!out.empty()) out += "; ";
    out += key + ": " + join(things, ", ");
  }
  return out;
}

// Returns a sorted copy and leaves the answer as it was, so the printed order is not affected.
// Duplicates are kept, so a list naming a key twice differs from one naming it once.
std::vector<std::string> sorted_texts(const Value& list) {
  std::vector<std::string> out;
  const Value& items = items_of(list, "");
  for (const Value& item : items.as_array()) out.push_back(text_of(item));
  std::sort(out.begin(), out.end());
  return out;
}

// A proposal that keeps exactly what is in force (in any order) has nothing to write.
bool unchanged(const Value& proposal) {
  // Keys sap, itsm against current itsm, sap compare equal once sorted, so that tenant is skipped.
  // A non-empty would_remove makes the proposal count as a change even when the two lists match.
  return sorted_texts(proposal["keys"]) == sorted_texts(proposal["current"]) &&
         proposal["would_remove"].empty();
}

// Fetches the proposals once, then prints them and, with --apply, writes them from that same
// answer. What is written is therefore what the table showed, with no second inference in between.
int cmd_tenant_solutions_infer(Args& args, const InferOptions& o) {
  return _run(args, [&](Session& s) {
    const Value answer = s.get("/api/tenants/solutions/infer");
    // Both loops below walk this same list: the first builds the table, the second does the
    // writes.
    const Value& proposals = items_of(answer, "tenants");
    std::vector<Row> rows;
    for (const Value& p : proposals.as_array()) {
      rows.push_back({p["tenant"], Value(join(p["current"], ", ", NONE_MARK)),
                      Value(join(p["keys"], ", ", NONE_MARK)),
                      Value(join(p["would_remove"], ", ", NONE_MARK)),
                      Value(ambiguous_text(p["ambiguous"]))});
    }
    const std::string fmt = _fmt(args);
    emit(args.con, fmt, answer, INFER_HEADER, rows);
    // This return is what makes the command a dry run by default; the write loop must stay below
    // it.
    if (!o.apply) {
      if (!structured(fmt))
        note(args.con, "dry run: nothing written (--apply writes each proposal, audited)");
      return EXIT_OK;
    }
    // One write per proposal, in order; a failure stops here and the earlier writes stand.
    for (const Value& p : proposals.as_array()) {
      // Skipping these avoids a write, and an audited change, for a tenant whose row would come
      // out the same.
      if (unchanged(p)) continue;
      const std::string tenant = text_of(p["tenant"]);
      Value body = Value::object();
      // The full proposed list goes out, not the difference from current, because a PUT to this
      // path sets the row exactly. Removals need no member of their own: they are simply absent
      // from keys.
      body.member("solutions") = items_of(p["keys"], "");
      body.member("reason") = "migration infer";
      body.member("confirm_id") = tenant;
      // Always a tenant's own row: a proposal never writes the instance's default row.
      s.put("/api/tenants/" + q(tenant) + "/solutions", body, no_tenant(tenant));
      // Comes after the PUT, so a "wrote" line stands for a write that went through. If a later
      // tenant fails, these lines show how far the run got.
      if (!structured(fmt))
        note(args.con,
             from_outside(args.con, tenant) + ": wrote " + join_outside(args.con, p["keys"], ", "));
    }
    return EXIT_OK;
  });
}

// --- adopt-legacy -----------------------------------------------------------------------

struct AdoptOptions {
  std::string tenant;
  bool dry_run = false;
  std::string reason;
  // Must stay one of the values accepted by the check on --triggers in register_tenant.
  std::string triggers = "doors";
  // This flag and no_sources are negative, so leaving both out gives the full adoption. They are
  // inverted when the body is built.
  bool no_grant_users = false;
  bool no_sources = false;
};

// Tells in prose what the table of counts leaves out: the cut-off, and what was bound, granted and
// claimed. It serves dry runs and real ones alike and is called only for unstructured formats.
void adoption_notes(Console& con, const Value& answer) {
  const Value& total = answer["records_total"];
  // The mode is read from the answer, not from the --dry-run flag, so the line reports what the
  // server says it did. Anything but a boolean true reads as "applied".
  const std::string mode = answer["dry_run"].is_bool() && answer["dry_run"].as_bool()
                               ? "DRY RUN — nothing written"
                               : "applied";
  auto shown = [&](const Value& v) { return from_outside(con, text_of(v)); };
  // A null total is printed as 0. With 12 records for acme in a dry run the line starts "DRY RUN —
  // nothing written: 12 record(s) into acme".
  note(con, mode + ": " + (total.is_null() ? "0" : shown(total)) + " record(s) into " +
                shown(answer["tenant"]) + "; audit rows up to id " +
                shown(answer["audit_rows_readable_up_to_id"]) + " readable there; cut-off " +
                shown(answer["cutoff"]));
  note(con, "triggers bound: " + join_outside(con, answer["triggers_bound"], ", ", "none"));
  note(con, "accounts granted: " + join_outside(con, answer["users_granted"], ", ", "none"));
  std::string sources =
      "sources claimed: " + join_outside(con, answer["sources_claimed"], ", ", "none");
  // Compared with a boolean true, so a null or false member adds nothing to the line.
  if (answer["unsourced_intake_claimed"] == Value(true)) sources += "; the unsourced intake";
  note(con, sources);
  if (answer["deflection_bound"] == Value(true)) {
    note(con, "the deflection door (/api/answer, Teams outgoing) bound to it");
  }
  const Value& reask = answer["pending_reask"];
  // The type is tested before as_double reads the number; a missing count or a zero prints no
  // line.
  if (reask.is_number() && reask.as_double() != 0) {
    note(con, from_outside(con, text_of(reask)) +
                  " pending SAP confirmation(s) will have to be asked again");
  }
}

// Sends one POST that covers the whole adoption, then prints the counts by kind and the notes.
int cmd_tenant_adopt_legacy(Args& args, const AdoptOptions& o) {
  // find_first_not_of gives npos for an empty string and for one made of spaces only, so a reason
  // of three blanks is refused like none at all. A dry run may go without. The throw comes before
  // _run, so nothing has been sent.
  if (!o.dry_run && o.reason.find_first_not_of(' ') == std::string::npos) {
    throw CliError("adopting changes who can read the instance's history: give --reason",
                   EXIT_INVALID);
  }
  Value body = Value::object();
  body.member("dry_run") = o.dry_run;
  body.member("reason") = o.reason;
  body.member("triggers") = o.triggers;
  // The server's members are positive and the flags negative: without --no-grant-users this is
  // true, and accounts are granted.
  body.member("grant_users") = !o.no_grant_users;
  body.member("adopt_sources") = !o.no_sources;
  // Carries the same id as the path. The member is named confirm here, but confirm_id in the
  // solutions writes.
  body.member("confirm") = o.tenant;
  return _run(args, [&](Session& s) {
    const Value answer =
        s.post("/api/tenants/" + q(o.tenant) + "/adopt-legacy", body, no_tenant(o.tenant));
    std::vector<Row> rows;
    // Kinds are taken as the server names them, so a new kind shows up without a change here. If
    // records is not an object the table stays empty and the notes still follow.
    if (answer["records"].is_object()) {
      for (const auto& [kind, count] : answer["records"].as_object()) rows.push_back({kind, count});
    }
    const std::string fmt = _fmt(args);
    emit(args.con, fmt, answer, ADOPT_HEADER, rows);
    if (!structured(fmt)) adoption_notes(args.con, answer);
    return EXIT_OK;
  });
}

}  // namespace

// Builds the tenant group and its nested solutions group. Nothing here talks to the server; the
// callbacks run later, once the command line has been parsed.
void register_tenant(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "tenant",
                           "a tenant's solutions, and adopting legacy history into one");
  CLI::App* sol = tree.group(*g, "solutions", "which solutions a tenant has");
  // The group's own help shows the longer text; the tenant group's list keeps the help line.
  tree.state().descriptions[sol] =
      "Which solutions a tenant has. TENANT '' is the instance's row, the default for every "
      "tenant without one.";

  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The callback's copy of the shared_ptr keeps the struct alive until then; a plain
  // local would leave those references dangling.
  auto show = std::make_shared<ShowOptions>();
  CLI::App* c = tree.command(*sol, "show", "show a tenant's solutions",
                             [show](Args& a) { return cmd_tenant_solutions_show(a, *show); });
  // Required although it may be empty, so the instance's row has to be asked for with an explicit
  // ''.
  c->add_option("tenant", show->tenant, "tenant id, or '' for the instance")->required();

  auto set = std::make_shared<SetOptions>();
  c = tree.command(
      *sol, "set", "set exactly which solutions a tenant has",
      [set](Args& a) { return cmd_tenant_solutions_set(a, *set); }, OptionSet::Connection,
      "Set exactly which solutions a tenant has (instance owners only). SOLUTIONS are keys: "
      "itsm, sap, hr, finance, and SAP's modules sap.s4, sap.sf, sap.fsm (sap alone means all of "
      "them). --default removes the row, so the tenant falls back to the instance's — or, with "
      "none, every GA solution. Audited as tenant.solutions.update.");
  c->add_option("tenant", set->tenant, "tenant id, or '' for the instance")->required();
  // Named by its metavar: the help shows a positional under its name.
  c->add_option("SOLUTION", set->solutions, "solution keys");
  // The clash with SOLUTION is checked in cmd_tenant_solutions_set and not by an excludes here,
  // because giving neither must fail as well.
  c->add_flag("--default", set->use_default, "remove the row instead");
  c->add_option("--plan", set->plan,
                "a plan (starter, business, enterprise); the row grants its solutions plus "
                "SOLUTIONS");
  c->add_flag("--dry-run", set->dry_run, "show what would turn on and off; write nothing");
  c->add_option("--reason", set->reason,
                "why (kept on the row and the audit log; required when anything turns off)");

  auto infer = std::make_shared<InferOptions>();
  c = tree.command(
      *sol, "infer", "propose each tenant's row from what it uses",
      [infer](Args& a) { return cmd_tenant_solutions_infer(a, *infer); }, OptionSet::Connection,
      "Propose each tenant's solutions from what it uses: intake sources (itsm), SAP connectors "
      "bound to it (sap and modules), HR switched on or HR systems bound (hr), finance "
      "connectors (finance). A dry run unless --apply. Never proposes turning off what is in "
      "use: a solution kept only by a shared, unbound server stays on and is listed as "
      "ambiguous.");
  c->add_flag("--apply", infer->apply, "write each proposal (audited, reason 'migration infer')");

  auto adopt = std::make_shared<AdoptOptions>();
  c = tree.command(
      *g, "adopt-legacy", "adopt the instance's pre-tenancy history into a home tenant",
      [adopt](Args& a) { return cmd_tenant_adopt_legacy(a, *adopt); }, OptionSet::Connection,
      "Adopt the records written before this instance had tenants (transcripts, sessions, answer "
      "records, trigger runs, memory, SAP/HR records; audit rows by cut-off) into TENANT, bind "
      "the unbound door triggers and the deflection door to it and grant it to every non-owner "
      "account that holds no tenant — so the people who used the instance keep reading their "
      "own history, and only it. Idempotent; audited as tenant.legacy.adopt. Run with --dry-run "
      "first.");
  c->add_option("--tenant", adopt->tenant, "the home tenant (it must exist)")
      ->required()
      ->type_name("TENANT");
  c->add_flag("--dry-run", adopt->dry_run, "count every step; write nothing");
  c->add_option("--reason", adopt->reason, "why (required to apply; on the audit row)");
  // The check refuses other words while parsing, before any request is made. When the option is
  // absent, the default from AdoptOptions is sent.
  c->add_option("--triggers", adopt->triggers,
                "unbound triggers to bind: inbound doors (default), all, or none")
      ->check(CLI::IsMember({"doors", "all", "none"}));
  c->add_flag("--no-grant-users", adopt->no_grant_users,
              "do not grant the home tenant to accounts holding none");
  c->add_flag("--no-sources", adopt->no_sources,
              "do not give it the unowned sources and the unsourced intake");
}

}  // namespace vantrel::cli
