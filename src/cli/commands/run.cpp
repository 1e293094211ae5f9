/*
 * Starts Claude Code as a child of orva with its model calls pointed at the instance's gateway and
 * an agent's token in its environment. The command checks the settings files, finds the
 * executable, obtains the token, builds the child's environment and then either prints the plan or
 * launches. The order matters: minting replaces the agent's current token, so the checks that can
 * refuse the start come before it. A token travels with a phrase saying where it came from, and
 * notes print that phrase instead of the token.
 */
#include "cli/commands/run.h"

#include <filesystem>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/runclaude/runclaude.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

struct RunClaudeOptions {
  // Used when neither the environment nor stdin supplies a token.
  std::string agent;
  double ttl_hours = 8.0;
  bool token_stdin = false;
  std::string claude_bin;
  bool dry_run = false;
};

const char* DESCRIPTION =
    "Start Claude Code with ANTHROPIC_BASE_URL set to this instance's Anthropic gateway "
    "(/api/gateway/anthropic) and ANTHROPIC_AUTH_TOKEN to an agent's gateway token, so every "
    "model call is that agent's governed call: kill switch, Cedar, guardrails, budget, audit. "
    "The token comes from ORVA_GATEWAY_TOKEN, --token-stdin, or is minted for --agent "
    "(replacing its current token; confirmed, or --yes). A Claude Code settings file that "
    "would send calls around the gateway — CLAUDE_CODE_USE_VERTEX, _BEDROCK, _FOUNDRY or its "
    "own ANTHROPIC_BASE_URL — refuses the launch; the same set only in this shell is cleared "
    "from Claude Code's environment instead. Arguments after -- go to Claude Code; its exit "
    "status is orva's.";

// token is the plain secret; where completes the note "as agent token from ..." and must not
// contain the token.
struct GatewayToken {
  std::string token;
  std::string where;
};

GatewayToken _gateway_token_of(Session& session, Args& args, const RunClaudeOptions& o);

// The gateway token, which no later error or note shows.
GatewayToken _gateway_token(Session& session, Args& args, const RunClaudeOptions& o) {
  // All three sources return through this call, so the token is registered as a secret whichever
  // one supplied it.
  GatewayToken t = _gateway_token_of(session, args, o);
  args.con.add_secret(t.token);
  return t;
}

// The first source that applies wins: environment, then stdin, then minting. With
// ORVA_GATEWAY_TOKEN set, --agent has no effect and the agent's current token stays valid, since
// nothing is minted.
GatewayToken _gateway_token_of(Session& session, Args& args, const RunClaudeOptions& o) {
  Console& con = args.con;
  // A variable that is set but empty does not count, and the next source is tried.
  if (con.is_set_nonempty("ORVA_GATEWAY_TOKEN")) {
    return {con.get_or_empty("ORVA_GATEWAY_TOKEN"), "ORVA_GATEWAY_TOKEN"};
  }
  if (o.token_stdin) return {_read_secret(con, "Gateway token: ", true), "stdin"};
  if (o.agent.empty()) {
    throw CliError(
        "no gateway token — set ORVA_GATEWAY_TOKEN, pass --token-stdin, or --agent NAME to mint "
        "one",
        EXIT_INVALID);
  }
  // Minting stops the agent's current token, so it needs consent. Without a terminal there is
  // nobody to ask, and the command ends with an error instead of waiting on a prompt.
  if (!args.yes) {
    if (!con.stdin_is_tty) {
      throw CliError("minting a token replaces " + o.agent +
                         "'s current one — pass --yes to confirm, or use ORVA_GATEWAY_TOKEN",
                     EXIT_INVALID);
    }
    _confirm(args,
             "Mint a new gateway token for " + o.agent + " (its current token stops working)");
  }
  json::Value body = json::Value::object();
  body.member("ttl_hours") = o.ttl_hours;
  json::Value answer =
      session.post("/api/gateway/agents/" + q(o.agent) + "/token", body, no_such("agent", o.agent));
  const json::Value& token = answer["token"];
  // An answer without a usable token stops here, so Claude Code is not started with an empty one.
  if (!token.is_string() || token.as_string().empty()) {
    throw CliError("the instance minted no token for '" + o.agent + "'");
  }
  const json::Value& granted = answer["ttl_hours"];
  // The note reports the lifetime the server granted, falling back to the requested one if the
  // answer has no number: asked for 8 and granted 4, it says "a new 4h token".
  std::string hours =
      granted.is_number() ? json::write_plain(granted) : json::format_double(o.ttl_hours);
  return {token.as_string(),
          "a new " + from_outside(con, hours) + "h token for " + from_outside(con, o.agent)};
}

int cmd_run_claude(Args& args, const RunClaudeOptions& o, const std::vector<std::string>& words) {
  Console& con = args.con;
  return _run(args, [&](Session& session) -> int {
    const std::string gateway_url = session.url() + runclaude::GATEWAY_PATH;

    // With an error_code, current_path does not throw; if it fails, cwd is an empty path.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    std::filesystem::path home = con.get_or_empty("HOME");
    auto verdict = runclaude::check_settings(runclaude::settings_files(cwd, home), gateway_url);
    // Warnings are printed and the start goes on. Refusals are all printed before the throw, so
    // the user sees every setting to change in one run.
    for (const auto& w : verdict.warnings) note(con, paint(con, "! " + w, "yellow", Stream::Err));
    if (!verdict.refusals.empty()) {
      for (const auto& r : verdict.refusals) note(con, paint(con, "x " + r, "red", Stream::Err));
      throw CliError("not started: Claude Code would call its model around the gateway",
                     EXIT_INVALID);
    }

    std::string exe = runclaude::find_claude(o.claude_bin, con.environment());
    // Looked up before the token is obtained, so a missing executable does not cost the agent its
    // current token.
    if (exe.empty()) {
      throw CliError(
          "Claude Code not found — install it (npm install -g @anthropic-ai/claude-code), or "
          "pass --claude-bin PATH",
          EXIT_NOT_FOUND);
    }

    GatewayToken token = _gateway_token(session, args, o);
    runclaude::ChildEnv child = runclaude::child_env(con.environment(), gateway_url, token.token);

    // The executable comes first, then the user's words, each still its own element, so spaces
    // inside an argument need no quoting.
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), words.begin(), words.end());

    if (!child.cleared.empty()) {
      std::string names;
      for (const auto& n : child.cleared) names += (names.empty() ? "" : ", ") + n;
      note(con, "started without " + names +
                    " from this shell: its calls go through the "
                    "gateway instead");
    }
    note(con,
         "Claude Code → " + from_outside(con, gateway_url) + " as agent token from " + token.where);

    if (o.dry_run) {
      // The payload keeps the command as an array, while the table shows it joined with spaces:
      // the words -p and "fix it" stay two elements after the executable in the array but read as
      // "-p fix it" in the table. The token appears as a literal "***" in both.
      json::Value command = json::Value::array();
      std::string joined;
      for (const auto& a : argv) {
        command.push_back(a);
        joined += (joined.empty() ? "" : " ") + a;
      }
      json::Value env = json::Value::object();
      env.member("ANTHROPIC_BASE_URL") = gateway_url;
      env.member("ANTHROPIC_AUTH_TOKEN") = "***";
      json::Value cleared = json::Value::array();
      for (const auto& n : child.cleared) cleared.push_back(n);
      json::Value payload = json::Value::object();
      payload.member("command") = std::move(command);
      payload.member("env") = std::move(env);
      payload.member("cleared") = std::move(cleared);
      emit(con, _fmt(args), payload, std::vector<std::string>{"variable", "value"},
           {{"ANTHROPIC_BASE_URL", gateway_url},
            {"ANTHROPIC_AUTH_TOKEN", "***"},
            {"command", joined}});
      return EXIT_OK;
    }
    // The session is finished with before the child starts, and flushing puts orva's own notes on
    // the screen ahead of anything Claude Code writes.
    session.close();
    con.out().flush();
    con.err().flush();
    // Whatever launch returns becomes the command's exit status.
    return runclaude::launch(argv, child.env);
  });
}

}  // namespace

void register_run(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "run",
                           "run a coding agent with its model calls through the AI gateway");
  auto o = std::make_shared<RunClaudeOptions>();
  // The command reads its own leftover words, so the callback needs the App it is bound to.
  auto self = std::make_shared<CLI::App*>(nullptr);
  // The callback is made before tree.command returns the App, so it captures a shared slot that is
  // still null here. The slot is filled right after this call, and must be before the command
  // runs, because the callback dereferences it.
  CLI::App* c = tree.command(
      *g, "claude", "start Claude Code routed through the AI gateway",
      [o, self](Args& a) { return cmd_run_claude(a, *o, passthrough_words(**self)); },
      OptionSet::Connection, DESCRIPTION);
  *self = c;
  c->add_option("--agent", o->agent, "mint a gateway token for this agent");
  c->add_option("--ttl-hours", o->ttl_hours, "lifetime of a minted token (default 8)");
  c->add_flag("--token-stdin", o->token_stdin, "read the agent's gateway token from stdin");
  c->add_option("--claude-bin", o->claude_bin,
                "the Claude Code executable (default: claude on PATH)");
  c->add_flag("--dry-run", o->dry_run, "show what would run, the token masked, and start nothing");
  tree.add_yes(c, "mint without asking");
  // Everything from the first word that is not ours goes to Claude Code.
  tree.passthrough(c, "arguments for Claude Code, after --");
}

}  // namespace vantrel::cli
