// `orva providers`: list LLM providers with their health, test one, add one.
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Joins two answers by provider name: the configured providers make the rows, and the health
// answer fills the last cell of a row. Health that the server reports for a name outside the
// provider list is not shown in the table. The answer handed to emit is the provider list alone,
// without the health.
int cmd_providers_list(Args& args) {
  return _run(args, [&](Session& session) {
    const json::Value answer = session.get("/api/llm/providers");
    // Health is an extra: the raw request leaves the status to this code, and anything but 200
    // keeps health null, so the providers are still listed without it.
    HttpResponse health_answer = session.request_raw("GET", "/api/llm/provider-health");
    json::Value health;
    if (health_answer.status == 200) health = unchecked_json(health_answer)["providers"];

    std::vector<Row> rows;
    for (const auto* m : sorted_members(answer["providers"])) {
      const json::Value& p = m->second;
      const json::Value* enabled = p.find("enabled");
      // A provider with no "enabled" member counts as enabled; it takes a present value that is
      // not truthy to show "disabled".
      bool on = enabled == nullptr || truthy(*enabled);
      // health is not const, so as_const picks the const lookup, which cannot add a missing
      // provider's name to it. "state" is looked up before "status".
      json::Value word = first_of(std::as_const(health)[m->first], {"state", "status"});
      // A health word that is text is redacted and styled as a state; a null or any other type
      // goes into the cell as it came.
      rows.push_back({m->first, p["kind"], p["default_model"], p["base_url"],
                      state(args.con, on ? "enabled" : "disabled"),
                      word.is_string()
                          ? json::Value(state(args.con, redact(args.con, word.as_string())))
                          : word});
    }
    emit(args.con, _fmt(args), answer,
         std::vector<std::string>{"name", "kind", "model", "base url", "state", "health"}, rows);
    return EXIT_OK;
  });
}

struct TestOptions {
  std::string name;
};

// The exit status follows the verdict, so a script can tell a failed test from a passed one
// without reading the table.
int cmd_providers_test(Args& args, const TestOptions& o) {
  return _run(args, [&](Session& session) {
    const json::Value answer = session.post("/api/llm/providers/" + q(o.name) + "/test",
                                            json::Value::object(), no_such("provider", o.name));
    const json::Value* verdict = answer.find("ok");
    // "success" is read only when "ok" is absent, so {"ok": false, "success": true} is a fail. An
    // answer with neither is a fail too.
    if (verdict == nullptr) verdict = answer.find("success");
    bool passed = verdict != nullptr && truthy(*verdict);
    std::vector<Row> rows{{o.name, state(args.con, passed ? "pass" : "fail"), answer["model"],
                           answer["latency_ms"], first_of(answer, {"error", "detail", "reply"})}};
    emit(args.con, _fmt(args), answer,
         std::vector<std::string>{"provider", "result", "model", "latency ms", "detail"}, rows);
    return passed ? EXIT_OK : EXIT_ERROR;
  });
}

struct AddOptions {
  std::string name;
  std::string kind;
  std::string base_url;
  std::string model;
  std::string display_name;
  std::string about;
  bool api_key_stdin = false;
  bool prompt_key = false;
  bool replace = false;
};

int cmd_providers_add(Args& args, const AddOptions& o) {
  // The key is read before any connection, so an empty one sends nothing.
  std::optional<json::Value> api_key;
  // With neither flag api_key stays empty. With both, the stdin flag is the one passed on, so the
  // key comes from stdin.
  if (o.api_key_stdin || o.prompt_key) {
    api_key = _read_secret(args.con, "API key for provider " + o.name + ": ", o.api_key_stdin);
    args.con.add_secret(api_key->as_string());  // an error echoing it back shows "***"
  }
  // Built before _run and sent by the callback unchanged. api_key goes in as an optional, which
  // keeps "no key given" apart from a key's text.
  json::Value body = body_of({{"kind", json::Value(o.kind)},
                              {"base_url", json::Value(o.base_url)},
                              {"default_model", json::Value(o.model)},
                              {"display_name", json::Value(o.display_name)},
                              {"about", json::Value(o.about)},
                              {"api_key", api_key}});
  return _run(args, [&](Session& session) {
    const std::string path = "/api/llm/providers/" + q(o.name);
    // A 200 is what counts as "exists"; any other status goes on to the PUT. The lookup comes
    // first in the condition, so it is sent even with --replace.
    if (session.request_raw("GET", path).status == 200 && !o.replace) {
      throw CliError("provider '" + o.name + "' exists — pass --replace to overwrite it",
                     EXIT_INVALID);
    }
    session.put(path, body);
    note(args.con, "provider " + from_outside(args.con, o.name) + " saved (" +
                       from_outside(args.con, o.kind) + ")" +
                       (api_key ? " with an API key (stored sealed, not shown)" : ""));
    return EXIT_OK;
  });
}

}  // namespace

void register_providers(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "providers", "LLM providers");
  tree.command(*g, "list", "list providers with health", cmd_providers_list);

  // The parser writes into these fields through references after this function has returned, and
  // the callback reads them later still. The shared pointer captured by the callback keeps them
  // alive until then.
  auto t = std::make_shared<TestOptions>();
  CLI::App* test = tree.command(*g, "test", "send a test call through a saved provider",
                                [t](Args& a) { return cmd_providers_test(a, *t); });
  test->add_option("name", t->name, "the provider's name")->required();

  auto o = std::make_shared<AddOptions>();
  CLI::App* add = tree.command(
      *g, "add", "add a provider", [o](Args& a) { return cmd_providers_add(a, *o); },
      OptionSet::Connection,
      "Add an LLM provider. The API key is read from stdin (--api-key-stdin) or a hidden prompt "
      "(--prompt-key), never argv.");
  add->add_option("name", o->name, "the provider's name")->required();
  // The kinds named here are help text: the value is not checked against them and goes to the
  // server as typed.
  add->add_option("--kind", o->kind, "openai, anthropic, azure, bedrock, ollama, …")->required();
  add->add_option("--base-url", o->base_url, "base URL");
  add->add_option("--model", o->model, "default model");
  add->add_option("--display-name", o->display_name, "display name");
  add->add_option("--about", o->about, "description");
  add->add_flag("--api-key-stdin", o->api_key_stdin, "read the API key from stdin");
  add->add_flag("--prompt-key", o->prompt_key, "prompt for the API key (hidden)");
  add->add_flag("--replace", o->replace, "overwrite an existing provider");
}

}  // namespace vantrel::cli
