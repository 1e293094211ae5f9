// `orva audit search`: the audit log's events matching field=value terms and free text.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

// Counted in bytes of the compact JSON text, after masking.
constexpr std::size_t DETAIL_WIDTH = 60;

// The initial values are the command's defaults. An empty since or until means no limit on that
// side.
struct SearchOptions {
  std::vector<std::string> query;
  std::string since = "24h";
  std::string until;
  int limit = 50;
  int offset = 0;
  std::string order = "desc";
};

// Builds one table row; the cells must stay in the order of the column names given to emit in
// cmd_audit_search.
Row _event_row(Console& con, const json::Value& e) {
  json::Value outcome = first_of(e, {"outcome"});
  // An event without an outcome of its own may carry one inside its detail.
  if (outcome.is_null()) outcome = first_of(e["detail"], {"outcome"});
  json::Value detail = e["detail"];
  // Masked before it is cut: a cut would leave part of a secret no mask can find.
  if (!detail.is_null()) detail = redact(con, json::write_compact(detail)).substr(0, DETAIL_WIDTH);
  // A string outcome is masked before state formats it, and any other type is passed on unchanged.
  return {e["ts"],
          e["actor"],
          e["action"],
          outcome.is_string() ? json::Value(state(con, redact(con, outcome.as_string()))) : outcome,
          first_of(e, {"subsystem", "resource"}),
          detail};
}

int cmd_audit_search(Args& args, const SearchOptions& o) {
  // Both instants are computed first: a malformed one fails before any request.
  const std::string since = o.since.empty() ? "" : since_timestamp(o.since);
  const std::string until = o.until.empty() ? "" : since_timestamp(o.until);
  // Facets and timeline are switched off because only the events and the total are used here.
  Params params{{"q", words_joined(o.query)}, {"limit", o.limit},
                {"offset", o.offset},         {"facets", false},
                {"timeline", false},          {"order", o.order}};
  // The window is sent along with a start time and left out without one. As --since defaults to
  // 24h, this is skipped only when the user passes an empty value.
  if (!since.empty()) {
    params.emplace_back("since", since);
    params.emplace_back("window", "all");
  }
  if (!until.empty()) params.emplace_back("until", until);

  return _run(args, [&](Session& session) {
    const json::Value answer = session.get("/api/audit/query", with_params(params));
    const std::string fmt = _fmt(args);
    const std::vector<Row> rows =
        table_rows(fmt, items_of(answer, "events"),
                   [&](const json::Value& e) { return _event_row(args.con, e); });
    emit(args.con, fmt, answer,
         std::vector<std::string>{"time", "actor", "action", "outcome", "subsystem", "detail"},
         rows);
    // Structured output stays free of this line, as the answer printed above already holds the
    // total.
    if (fmt != "json" && fmt != "yaml") {
      const json::Value& total = answer["total"];
      // Rows on this page against all matches, such as "50 of 1234 events". When the server sends
      // no total, the row count stands in for it.
      std::string line =
          std::to_string(rows.size()) + " of " +
          (total.is_null() ? std::to_string(rows.size()) : from_outside(args.con, cell(total))) +
          " events";
      // Shows the computed instant rather than the duration typed, so the reader sees the actual
      // start.
      if (!since.empty()) line += " since " + since;
      note(args.con, line);
    }
    return EXIT_OK;
  });
}

}  // namespace

void register_audit_search(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "audit", "the audit log");
  // Must hold its defaults before the options are added, because capture_default_str copies the
  // current values into the help text.
  auto o = std::make_shared<SearchOptions>();
  CLI::App* search = tree.command(
      *g, "search", "search audit events", [o](Args& a) { return cmd_audit_search(a, *o); },
      OptionSet::Connection,
      "Search the audit log. QUERY is field=value terms, e.g. \"outcome=denied actor=alice\"; "
      "free text also matches.");
  // Takes several words and may be left out; words_joined turns them into the single q parameter.
  search->add_option("query", o->query, "field=value terms and free text");
  // The default in this help text is written by hand and has to follow SearchOptions.
  search->add_option("--since", o->since, "30m, 24h, 7d, 2w or ISO time (default 24h)");
  search->add_option("--until", o->until, "a duration back from now or an ISO time");
  search->add_option("--limit", o->limit, "at most this many events")->capture_default_str();
  search->add_option("--offset", o->offset, "skip this many events")->capture_default_str();
  // Any other word is refused at parse time, so the value can go into the request as it is.
  search->add_option("--order", o->order, "desc or asc")
      ->check(CLI::IsMember({"desc", "asc"}))
      ->capture_default_str();
}

}  // namespace vantrel::cli
