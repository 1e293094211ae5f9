#include "cli/entry/forward.h"

#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/registry.h"
#include "cli/client/session.h"
#include "cli/vtl/vtl.h"

namespace vantrel::cli {

namespace {

// orva commands with a --json option of their own.
const std::vector<std::string> ORVA_JSON_VERBS = {"chat", "sessions"};
// Options of either command line that take a value.
const std::vector<std::string> VALUE_OPTIONS = {"--env", "--url",    "--token", "--timeout",
                                                "-o",    "--output", "--user",  "--password"};
// Options only the legacy command line has at its top level.
const std::vector<std::string> LEGACY_OPTIONS = {"--json", "--user", "--password"};

bool contains(const std::vector<std::string>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The command word: the first word after the global options and their values, or nullptr.
const std::string* command_word(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].starts_with("-")) return &words[i];
    if (contains(VALUE_OPTIONS, words[i])) ++i;
  }
  return nullptr;
}

}  // namespace

const std::vector<std::string> VTL_VERBS = {"ask",    "eval",   "plan",   "agent",   "usage",
                                            "delete", "policy", "replay", "network", "trigger"};

bool _is_option_value(const std::vector<std::string>& words, const std::string& word) {
  auto at = std::find(words.begin(), words.end(), word);
  return at != words.end() && at != words.begin() && contains(VALUE_OPTIONS, *(at - 1));
}

std::optional<int> forward_legacy(Console& con, const std::vector<std::string>& words) {
  auto first = std::find_if(words.begin(), words.end(),
                            [](const std::string& w) { return !w.starts_with("-"); });
  const bool has_first = first != words.end();
  if (has_first && contains(VTL_VERBS, *first) && !_is_option_value(words, *first)) {
    return vtl::vtl_main(con, words);
  }
  // `orva vtl` hands on the words after it itself, with orva's instance and credential.
  const std::string* command = command_word(words);
  const bool explicit_vtl = command != nullptr && *command == "vtl";
  if (!explicit_vtl && !(has_first && contains(ORVA_JSON_VERBS, *first)) &&
      std::any_of(words.begin(), words.end(),
                  [](const std::string& w) { return contains(LEGACY_OPTIONS, w); })) {
    return vtl::vtl_main(con, words);
  }
  return std::nullopt;
}

int _forward_vtl(Args& args, std::vector<std::string> words) {
  Console& con = args.con;
  if (!contains(words, "--url") && !con.is_set_nonempty("VANTREL_URL")) {
    // Only --env and --url pick the instance here: no request is sent, so neither the time
    // limit nor the request log plays a part, and --token is not orva's to hand on.
    std::unique_ptr<Session> session;
    try {
      session = std::make_unique<Session>(con, args.global.env, args.global.url, std::nullopt);
    } catch (const CliError&) {
      // An unknown environment: the legacy command line finds its instance by its own rules.
    }
    if (session) {
      words.insert(words.begin(), {"--url", session->url()});
      if (!contains(words, "--token") && !contains(words, "--user") &&
          !con.is_set_nonempty("VANTREL_TOKEN") && !con.is_set_nonempty("VANTREL_CLI_USER")) {
        // The legacy command line reads its credential from the environment; a service
        // account's client credentials are exchanged there.
        const std::string token = session->token_source().first;
        if (!token.empty()) con.set("VANTREL_TOKEN", token);
      }
    }
  }
  return vtl::vtl_main(con, words);
}

void register_vtl(Tree& tree) {
  auto self = std::make_shared<CLI::App*>(nullptr);
  CLI::App* c = tree.command(
      tree.root(), "vtl", "run a legacy `vtl` command (ask, plan, replay, …)",
      [self](Args& a) { return _forward_vtl(a, passthrough_words(**self)); }, OptionSet::None,
      "Forward to the legacy vtl CLI with orva's environment and credential. `orva vtl --help` "
      "lists its verbs.");
  *self = c;
  tree.passthrough(c,
                   "a legacy verb (agents, ask, usage, policies, policy, network, trigger, eval, "
                   "export, plan, apply, delete, agent, replay, audit) and its words, passed on "
                   "unparsed",
                   "rest");
}

}  // namespace vantrel::cli
