// `orva guardrails`: list the guardrails, dry-run them over sample text.
#include <memory>
#include <ostream>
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

int cmd_guardrails_list(Args& args) {
  return _run(args, [&](Session& session) {
    const json::Value answer = session.get("/api/guardrails");
    std::vector<Row> rows;
    // The guardrails come as an object keyed by name; sorting its members keeps the rows in a
    // stable order.
    for (const auto* m : sorted_members(answer["guardrails"])) {
      const json::Value& g = m->second;
      // A mode that is missing or not a string is shown as "enforce". A string comes from the
      // server, so it is redacted before state receives it.
      json::Value mode = first_of(g, {"mode"});
      const json::Value* enabled = g.find("enabled");
      // An absent "enabled" means on; a present one is judged by truthy.
      bool on = enabled == nullptr || truthy(*enabled);
      rows.push_back(
          {m->first, g["kind"],
           state(args.con, mode.is_string() ? redact(args.con, mode.as_string()) : "enforce"),
           g["action"], first_of(g, {"stages", "direction"}),
           state(args.con, on ? "enabled" : "disabled")});
    }
    emit(args.con, _fmt(args), answer,
         std::vector<std::string>{"name", "kind", "mode", "action", "stages", "state"}, rows);
    return EXIT_OK;
  });
}

struct TestOptions {
  std::string text;
  std::string agent = "copilot";
  std::string direction = "input";
};

int cmd_guardrails_test(Args& args, const TestOptions& o) {
  json::Object body;
  // The text is resolved before _run starts, so a failure to read it ends the command before the
  // preview is requested.
  body.set("text", _text_arg(args.con, o.text));
  body.set("agent", o.agent);
  body.set("direction", o.direction);
  return _run(args, [&](Session& session) {
    const json::Value answer = session.post("/api/guardrails/preview", json::Value(body));
    // Decides both the verdict line and the exit code, so the code is the same in each output
    // format.
    const bool blocked = truthy(answer["blocked"]);
    const std::string fmt = _fmt(args);
    // For json and yaml the answer is printed alone: the verdict line after it would make the
    // output unparsable.
    if (fmt == "json" || fmt == "yaml") {
      emit(args.con, fmt, answer);
    } else {
      std::vector<Row> rows;
      const json::Value& findings = items_of(answer, "findings");
      for (const json::Value& f : findings.as_array()) {
        // A finding with a truthy "shadow" is marked "shadow"; one without it reads "enforced".
        rows.push_back({f["policy"], first_of(f, {"category", "family"}), f["action"], f["score"],
                        own_cell(args.con, truthy(f["shadow"]) ? "shadow" : "enforced")});
      }
      emit(args.con, fmt, answer,
           std::vector<std::string>{"guardrail", "finding", "action", "score", "mode"}, rows);
      std::string verdict = "verdict: " + state(args.con, blocked ? "blocked" : "allowed");
      json::Value reason = first_of(answer, {"reason"});
      // The reason is the server's text, so it is redacted before it joins the verdict.
      if (!reason.is_null()) verdict += " — " + redact(args.con, cell(reason));
      args.con.out() << "\n" << verdict << "\n";
    }
    // A blocked text is a completed run with its own exit code, the 5 named in the help text
    // below.
    return blocked ? EXIT_PENDING : EXIT_OK;
  });
}

}  // namespace

void register_guardrails(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "guardrails", "input/output guardrails");
  tree.command(*g, "list", "list guardrails", cmd_guardrails_list);
  auto o = std::make_shared<TestOptions>();
  CLI::App* test = tree.command(
      *g, "test", "dry-run every guardrail over sample text",
      [o](Args& a) { return cmd_guardrails_test(a, *o); }, OptionSet::Connection,
      "Dry-run the configured guardrails over TEXT. Exit 5 if it would be blocked.");
  test->add_option("text", o->text, "sample text; - reads stdin")->required();
  // The agent is sent as typed, "copilot" by default, whereas a direction other than the two
  // listed is refused while parsing.
  test->add_option("--agent", o->agent, "the agent whose guardrails apply")->capture_default_str();
  test->add_option("--direction", o->direction, "input or output")
      ->check(CLI::IsMember({"input", "output"}))
      ->capture_default_str();
}

}  // namespace vantrel::cli
