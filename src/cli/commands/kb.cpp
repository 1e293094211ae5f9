// `orva kb search`: the knowledge base's files matching a query.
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

struct SearchOptions {
  // A list, so a query needs no quotes: `orva kb search reset password` arrives as two words,
  // which words_joined turns into the single parameter q.
  std::vector<std::string> query;
  int limit = 10;
};

int cmd_kb_search(Args& args, const SearchOptions& o) {
  return _run(args, [&](Session& session) {
    const json::Value answer = session.get(
        "/api/files/search", with_params({{"q", words_joined(o.query)}, {"limit", o.limit}}));
    const std::string fmt = _fmt(args);
    // The format goes to table_rows along with the hits, and the lambda turns one hit into one
    // row; emit gets the untouched answer beside those rows.
    const std::vector<Row> rows =
        table_rows(fmt, items_of(answer, "hits"), [](const json::Value& h) -> Row {
          const json::Value& score = h["score"];
          // A score that is null or zero is passed on as it is; others are formatted by fixed with
          // 3 as the number of places.
          return {truthy(score) ? fixed(score, 3) : score,
                  first_of(h, {"title", "file", "name", "source"}),
                  first_of(h, {"snippet", "text"})};
        });
    emit(args.con, fmt, answer, std::vector<std::string>{"score", "source", "snippet"}, rows);
    return EXIT_OK;
  });
}

}  // namespace

void register_kb(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "kb", "the knowledge base");
  auto o = std::make_shared<SearchOptions>();
  CLI::App* search = tree.command(*g, "search", "search knowledge files",
                                  [o](Args& a) { return cmd_kb_search(a, *o); });
  search->add_option("query", o->query, "the words to search for")->required();
  // When the option is not given, the default of 10 is sent to the server all the same.
  search->add_option("--limit", o->limit, "at most this many hits")->capture_default_str();
}

}  // namespace vantrel::cli
