// `orva recall search`: the caller's own meetings, searched in their redacted transcripts.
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

namespace vantrel::cli {

namespace {

// query is a list so that the words need no quotes: "orva recall search budget review" fills it
// with two elements, which words_joined turns into the one "q" parameter.
struct SearchOptions {
  std::vector<std::string> query;
  int limit = 10;
};

int cmd_recall_search(Args& args, const SearchOptions& o) {
  return _run(args, [&](Session& session) {
    // The limit travels with the request; the rows are not cut here.
    const json::Value answer = session.get(
        "/api/recall/meetings", with_params({{"q", words_joined(o.query)}, {"limit", o.limit}}));
    const std::string fmt = _fmt(args);
    // Turns each result into a row in the order of the column names given to emit below, so the
    // two must change together. A score of 0.98765 shows as 0.988.
    const std::vector<Row> rows =
        table_rows(fmt, items_of(answer, "results"), [](const json::Value& r) -> Row {
          return {r["meeting"], r["title"], r["started_at"], fixed(r["score"], 3), r["snippet"]};
        });
    emit(args.con, fmt, answer,
         std::vector<std::string>{"meeting", "title", "started", "score", "snippet"}, rows);
    return EXIT_OK;
  });
}

}  // namespace

void register_recall(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "recall", "search your own meetings (Orva Meeting)");
  auto o = std::make_shared<SearchOptions>();
  CLI::App* search = tree.command(*g, "search", "search your own meetings' redacted transcripts",
                                  [o](Args& a) { return cmd_recall_search(a, *o); });
  search->add_option("query", o->query, "the words to search for")->required();
  // capture_default_str reads the field as it is now, so the help shows 10 as the default.
  search->add_option("--limit", o->limit, "at most this many results")->capture_default_str();
}

}  // namespace vantrel::cli
