/*
 * Holds a fixed table of sample command lines and attaches each entry to the command its path
 * names. add_examples walks the table, and find_command follows each path down from the root, one
 * word per level. A path that leads nowhere is skipped without an error, so the tree has to be
 * filled before this runs.
 */
#include "cli/entry/examples.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace vantrel::cli {

namespace {

struct Examples {
  const char* path;  // the command's words below orva
  std::vector<std::string> lines;
};

const std::vector<Examples>& table() {
  static const std::vector<Examples> t = {
      {"login",
       {"orva login", "orva login --username ada", "echo \"$TOKEN\" | orva login --token-stdin"}},
      {"agents list", {"orva agents list", "orva agents list --stage live -o json"}},
      {"agents chat",
       {"orva agents chat copilot \"VPN drops every hour\"",
        "git diff | orva agents chat reviewer - --session s-42"}},
      {"chat",
       {"orva chat", "orva chat copilot \"reset my VPN token\" -y",
        "orva chat copilot --resume 5f0c9a"}},
      {"apply",
       {"orva apply -f resources/ --dry-run",
        "orva apply -f agent.yaml --reason \"raise budget\""}},
      {"export", {"orva export -o resources/", "orva export -o policies/ --kind Policy"}},
      {"audit verify",
       {"orva audit verify evidence.zip", "orva audit verify evidence.zip --audit-keys keys.json"}},
      {"archive open",
       {"orva archive open mtg_123 --approval apr_9 --identity key.txt --out meeting.jsonl",
        "orva archive open mtg_123 --approval apr_9 --out meeting.age"}},
      {"run claude",
       {"orva run claude --agent coder", "orva run claude --agent coder -- --resume"}},
      {"api",
       {"orva api /api/agents --jq '.agents[].key'",
        "orva api /api/tickets -f title='VPN drops' -F urgent=true",
        "orva api -X DELETE /api/triggers/t-1 -i"}},
  };
  return t;
}

// Goes down one subcommand per word: "agents list" finds agents under the root, then list under
// agents. An empty path gives the root itself.
CLI::App* find_command(CLI::App& root, const std::string& path) {
  CLI::App* app = &root;
  std::istringstream words(path);
  for (std::string word; words >> word;) {
    CLI::App* next = nullptr;
    // The accept-everything filter makes CLI11 return all registered subcommands; called without a
    // filter it returns those a parse has selected, and nothing has been parsed yet.
    for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; }))
      if (sub->get_name() == word) next = sub;
    if (next == nullptr) return nullptr;
    app = next;
  }
  return app;
}

}  // namespace

void add_examples(Tree& tree) {
  for (const Examples& e : table())
    if (CLI::App* cmd = find_command(tree.root(), e.path)) tree.examples(cmd, e.lines);
}

}  // namespace vantrel::cli
