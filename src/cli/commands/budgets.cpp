// `orva budgets`: spend against each budget; setting the default or an agent's budget.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

// Prints one row per member of the answer's "state", in the order sorted_members gives. emit also
// gets the whole answer, so structured formats are not limited to the table's columns.
int cmd_budgets_list(Args& args) {
  return _run(args, [&](Session& session) {
    const json::Value answer = session.get("/api/budgets");
    std::vector<Row> rows;
    for (const auto* m : sorted_members(answer["state"])) {
      const json::Value& b = m->second;
      const json::Value& spent = b["spent_usd"];
      const json::Value& limit = b["limit_usd"];
      // A null amount spent shows as "0.00", and a limit that is not truthy, such as null, as
      // "uncapped".
      rows.push_back({m->first, b["status"], spent.is_null() ? "0.00" : fixed(spent, 2),
                      truthy(limit) ? fixed(limit, 2) : own_cell(args.con, "uncapped"), b["period"],
                      b["period_resets_at"]});
    }
    emit(args.con, _fmt(args), answer,
         std::vector<std::string>{"agent", "status", "spent $", "limit $", "period", "resets"},
         rows);
    return EXIT_OK;
  });
}

// These defaults are also what is sent when an option is left out.
struct SetOptions {
  std::string agent;
  double limit = 0;
  std::string period = "month";
  double warn_pct = 0;
};

// Sends all four fields each time, so leaving out --warn-pct sends 0, and an empty agent stands
// for the default budget.
int cmd_budgets_set(Args& args, const SetOptions& o) {
  json::Object body;
  body.set("limit_usd", o.limit);
  body.set("period", o.period);
  body.set("agent", o.agent);
  body.set("warn_pct", o.warn_pct);
  return _run(args, [&](Session& session) {
    const json::Value answer = session.put("/api/budgets", json::Value(body));
    const std::string fmt = _fmt(args);
    if (fmt == "json" || fmt == "yaml") {
      emit(args.con, fmt, answer);
    } else {
      // Built from the options, not from the server's answer: a limit of 50 with a warning at 80
      // and no agent reads "budget for default: $50/month, warn at 80%".
      std::string line =
          "budget for " +
          (o.agent.empty() ? std::string("default") : from_outside(args.con, o.agent)) + ": $" +
          shortest(o.limit) + "/" + o.period;
      if (o.warn_pct != 0) line += ", warn at " + shortest(o.warn_pct) + "%";
      note(args.con, line);
    }
    return EXIT_OK;
  });
}

}  // namespace

void register_budgets(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "budgets", "spend budgets");
  tree.command(*g, "list", "spend against each budget", cmd_budgets_list);
  // Shared with the lambda because parsing fills it after this function returns.
  auto o = std::make_shared<SetOptions>();
  CLI::App* set = tree.command(*g, "set", "set the default or an agent's budget",
                               [o](Args& a) { return cmd_budgets_set(a, *o); });
  set->add_option("--agent", o->agent, "omit for the default budget");
  set->add_option("--limit", o->limit, "USD per period")->required();
  // Another word, such as "year", fails while the command line is parsed, before any request.
  set->add_option("--period", o->period, "day, week or month")
      ->check(CLI::IsMember({"day", "week", "month"}))
      ->capture_default_str();
  set->add_option("--warn-pct", o->warn_pct, "warn at this percentage of the limit")
      ->capture_default_str();
}

}  // namespace vantrel::cli
