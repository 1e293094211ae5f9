// `orva models list`: the model catalogue, page by page, or one provider's models.
#include <algorithm>
#include <memory>
#include <set>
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

// Gathers models into one array, either from a single provider's list or by following page tokens
// through the catalogue, then cuts it to the limit and prints it. Both routes go through
// _append_models, so rows and payload see the same shape whichever was taken.
struct ListOptions {
  std::string provider;
  int limit = 100;
};

// A model given as plain text is a model of that name.
json::Value _model(const json::Value& m) {
  if (!m.is_string()) return m;
  json::Object named;
  named.set("name", m);
  return named;
}

void _append_models(const json::Value& answer, json::Array& out) {
  const json::Value& models = items_of(answer, "models");
  for (const json::Value& m : models.as_array()) out.push_back(_model(m));
}

json::Array _catalogue(Session& session, std::size_t limit) {
  json::Array models;
  std::string token;
  std::set<std::string> seen;  // a server that hands back a token twice would loop forever
  // The first request carries an empty token. The loop ends on a missing or empty next token, on
  // enough models, or on a token already seen, for which insert reports false.
  do {
    const json::Value page = session.get("/api/llm/models", with_params({{"page_token", token}}));
    _append_models(page, models);
    const json::Value& next = page["next_page_token"];
    token = next.is_string() ? next.as_string() : "";
  } while (!token.empty() && models.size() < limit && seen.insert(token).second);
  return models;
}

json::Value _price(const json::Value& m) {
  // default_pricing wins when it is an object. With input 3 and output 15 the cell reads 3/15;
  // without an input price it is null.
  const json::Value& pricing =
      m["default_pricing"].is_object() ? m["default_pricing"] : m["pricing"];
  if (!pricing.is_object() || !pricing.contains("input")) return nullptr;
  return cell(pricing["input"]) + "/" + cell(pricing["output"]);
}

int cmd_models_list(Args& args, const ListOptions& o) {
  // A negative limit becomes 0 first, since casting -1 to size_t would give a huge number.
  const std::size_t limit = static_cast<std::size_t>(std::max(o.limit, 0));
  return _run(args, [&](Session& session) {
    json::Array models;
    if (!o.provider.empty()) {
      _append_models(session.get("/api/llm/providers/" + q(o.provider) + "/models",
                                 no_such("provider", o.provider)),
                     models);
    } else {
      models = _catalogue(session, limit);
    }
    // Whole pages are appended, so the catalogue can overshoot: with pages of 60 and a limit of
    // 100 it stops at 120 and is cut here.
    if (models.size() > limit) models.resize(limit);

    std::vector<Row> rows;
    for (const json::Value& m : models) {
      rows.push_back({first_of(m, {"name", "id"}), first_of(m, {"publisher", "provider_type"}),
                      m["max_input_tokens"], _price(m)});
    }
    // The rows are built before this point because the models are moved into the payload.
    json::Object payload;
    payload.set("models", std::move(models));
    emit(args.con, _fmt(args), payload,
         std::vector<std::string>{"model", "publisher", "context", "$/Mtok in/out"}, rows);
    return EXIT_OK;
  });
}

}  // namespace

void register_models(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "models", "the model catalogue");
  auto o = std::make_shared<ListOptions>();
  CLI::App* list = tree.command(*g, "list", "list models (the catalogue, or one provider's)",
                                [o](Args& a) { return cmd_models_list(a, *o); });
  list->add_option("--provider", o->provider, "one provider's models");
  list->add_option("--limit", o->limit, "at most this many models")->capture_default_str();
}

}  // namespace vantrel::cli
