// vtl's frame: the global options, the verb tree, dispatch and the conversion of failures.
#include <exception>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/help_format.h"
#include "cli/base/interrupt.h"
#include "cli/base/strings.h"
#include "cli/client/failure_kind.h"
#include "cli/client/url.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "cli/vtl/verbs.h"

namespace vantrel::cli::vtl {

CLI::App* Verbs::group(CLI::App& parent, const std::string& name, const std::string& help) {
  // Without a filter, CLI11 returns only the subcommands chosen by a parse; the filter that
  // accepts everything makes it list the registered ones. A group asked for twice is thus found
  // again, and keeps the help text of the first call.
  for (CLI::App* sub : parent.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  CLI::App* g = parent.add_subcommand(name, help);
  // Exactly one: once a verb is chosen, a later word that names another is an argument.
  g->require_subcommand(1);
  return g;
}

CLI::App* Verbs::verb(CLI::App& parent, const std::string& name, const std::string& help,
                      VerbFn fn) {
  CLI::App* c = parent.add_subcommand(name, help);
  // The function is filed under the subcommand's address, which is how it is found again once the
  // parser has selected that subcommand.
  fns_[c] = std::move(fn);
  return c;
}

// Null for a node without a function of its own, such as a group or the root.
const VerbFn* Verbs::find(const CLI::App* app) const {
  auto it = fns_.find(app);
  return it == fns_.end() ? nullptr : &it->second;
}

namespace {

// The order of the members matters: `verbs` is built from *app, so `app` must come first. The
// parser's options refer to fields of `g`, so once build() has run the object must stay in place
// for the parse.
struct Parsed {
  std::unique_ptr<CLI::App> app = std::make_unique<CLI::App>();
  Verbs verbs{*app};
  Globals g;
};

void build(Parsed& p) {
  CLI::App& root = *p.app;
  root.name(PROG);
  root.description("Command line for a Vantrel instance.");
  root.set_help_flag("-h,--help", "show this help message and exit");
  root.require_subcommand(1);
  root.add_option("--url", p.g.url, "instance base URL (default http://127.0.0.1:8787)")
      ->type_name("URL");
  root.add_option("--user", p.g.user, "username; else VANTREL_CLI_USER")->type_name("NAME");
  root.add_option("--password", p.g.password, "password; else VANTREL_CLI_PASSWORD")
      ->type_name("TEXT");
  root.add_option("--token", p.g.token,
                  "a service account's svc/<name>:<secret> (or a session it minted); else "
                  "VANTREL_TOKEN. For CI, and SSO-only instances")
      ->type_name("TEXT");
  root.add_option("--timeout", p.g.timeout)->type_name("SECONDS");
  root.add_flag("--json", p.g.json, "machine-readable output");

  Verbs& v = p.verbs;
  add_agents(v);
  add_ask(v);
  add_usage(v);
  add_policies(v);
  CLI::App* policy = v.group(root, "policy", "one Cedar policy");
  add_policy_get(v, *policy);
  add_policy_validate(v, *policy);
  add_network(v);
  CLI::App* trigger = v.group(root, "trigger", "inbound trigger endpoints");
  add_trigger_fire(v, *trigger);
  add_trigger_pause_resume(v, *trigger);
  add_eval_run(v, *v.group(root, "eval", "offline evaluation runs"));
  add_export(v);
  add_plan_apply(v);
  add_delete(v);
  add_agent_lifecycle(v, *v.group(root, "agent", "one agent's lifecycle"));
  add_replay(v);
  add_audit_verify(v, *v.group(root, "audit", "the audit log's evidence"));
}

// `message` with the values of the secret options among `words` written as "***": the
// parser's own messages quote the words they could not place.
std::string without_secrets(std::string message, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (const std::string name : {"--password", "--token"}) {
      // Both spellings are covered: for "--token abc" the next word is masked, for "--token=abc"
      // the part from position 8 on, "abc". The bound check matters when the option is the last
      // word and its missing value is the very error being reported.
      if (words[i] == name && i + 1 < words.size()) message = redacted(message, words[i + 1]);
      if (words[i].starts_with(name + "="))
        message = redacted(message, words[i].substr(name.size() + 1));
    }
  }
  return message;
}

// The one printer of a verb's failure: on one line, the credential in use masked in the
// `outside` parts (what came from the instance) and, where it can be no word, in the rest.
int failed(Console& con, const std::string& message, const std::vector<std::string>& outside = {}) {
  con.out() << std::flush;
  con.err() << PROG << ": " << visible(masked(con, message, outside), Lines::Replace) << "\n"
            << std::flush;
  return EXIT_ERROR;
}

int run_verb(Ctx& ctx, const VerbFn& fn) {
  try {
    int status = fn(ctx);
    check_interrupt();
    if (!ctx.con.out()) return failed(ctx.con, "cannot write to standard output");
    return status;
  } catch (const CliError& e) {
    return failed(ctx.con, e.what(), e.outside());
  } catch (const Interrupted&) {
    clear_interrupt();
    ctx.con.out() << std::flush;
    ctx.con.err() << PROG << ": interrupted\n" << std::flush;
    return EXIT_INTERRUPTED;
  } catch (...) {
    auto [kind, message] = describe_failure(std::current_exception());
    return failed(ctx.con, kind + ": " + message, {message});
  }
}

}  // namespace

std::shared_ptr<const CLI::App> verb_tree() {
  auto p = std::make_shared<Parsed>();
  build(*p);
  // The options are bound into the Parsed, which lives as long as the tree handed out.
  return std::shared_ptr<const CLI::App>(p, p->app.get());
}

// Supplies the real clock and an interruptible sleep; the other overload lets the caller supply
// its own.
int vtl_main(Console& con, const std::vector<std::string>& words) {
  Pacing pacing;
  pacing.now = [] { return std::chrono::steady_clock::now(); };
  pacing.sleep = [](std::chrono::milliseconds d) { interruptible_sleep(d); };
  return vtl_main(con, words, pacing);
}

int vtl_main(Console& con, const std::vector<std::string>& words, const Pacing& pacing) {
  Parsed p;
  build(p);
  CLI::App& root = *p.app;
  try {
    if (auto status = parse_or_help(con, root, words)) return *status;
  } catch (const CLI::ParseError& e) {
    const CLI::App* at = selected(root);
    con.out() << std::flush;
    con.err() << CLI::Formatter().make_usage(at, command_path(*at)) << PROG
              << ": error: " << without_secrets(e.what(), words) << "\n"
              << std::flush;
    return EXIT_ERROR;
  }
  const VerbFn* fn = p.verbs.find(selected(root));
  if (fn == nullptr) return failed(con, "a verb is required");  // the parser requires one
  Ctx ctx{con, p.g, pacing};
  if (root.get_option("--url")->count() == 0) {
    ctx.g.url = con.is_set_nonempty("VANTREL_URL") ? con.get_or_empty("VANTREL_URL") : DEFAULT_URL;
  }
  ctx.g.url = std::string(without_trailing_slashes(ctx.g.url));
  return run_verb(ctx, *fn);
}

}  // namespace vantrel::cli::vtl
