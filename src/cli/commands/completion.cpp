/*
 * Turns the live CLI11 parser into a tree of names and prints that tree as a shell script. The
 * parser is copied into CompletionNode values, bash_cases flattens these into one case line per
 * command path, and the zsh script is the bash one behind a short prelude. The handler runs after
 * registration has returned, so it reaches the root parser through a pointer that must stay valid
 * for the run.
 */
#include "cli/commands/completion.h"

#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/registry.h"

namespace vantrel::cli {
namespace {

struct CompletionOptions {
  std::string shell;
};

void bash_cases(const CompletionNode& node, const std::string& path, std::string& out) {
  std::string words;
  for (const auto& child : node.children) words += (words.empty() ? "" : " ") + child.name;
  for (const std::string& opt : node.opts) words += (words.empty() ? "" : " ") + opt;
  out += "    \"" + path + "\") words=\"" + words + "\";;\n";
  // A parent's line comes before its children's. Under "env" the child "add" gets the path "env
  // add"; a child of the root gets its bare name, matching the script's own path once its leading
  // blank is cut.
  for (const auto& child : node.children)
    bash_cases(child, path.empty() ? child.name : path + " " + child.name, out);
}

// `root` is the tree this run was parsed with, so the script offers exactly what is built.
int cmd_completion(Args& args, const CompletionOptions& o, const CLI::App& root) {
  CompletionNode tree = _command_tree(root);
  args.con.out() << (o.shell == "zsh" ? _zsh_completion(tree) : _bash_completion(tree)) << "\n";
  return EXIT_OK;
}

}  // namespace

CompletionNode _command_tree(const CLI::App& parser) {
  CompletionNode node;
  for (const CLI::Option* opt : parser.get_options()) {
    // CLI11 keeps long names without dashes. A positional or short-only option has none and adds
    // nothing.
    for (const std::string& name : opt->get_lnames()) node.opts.push_back("--" + name);
  }
  std::sort(node.opts.begin(), node.opts.end());
  // The accepting filter is needed: without one, CLI11 returns just the subcommands selected in
  // this run.
  for (const CLI::App* sub : parser.get_subcommands([](const CLI::App*) { return true; })) {
    node.children.push_back(_command_tree(*sub));
    node.children.back().name = sub->get_name();
  }
  return node;
}

std::string _bash_completion(const CompletionNode& tree) {
  std::string out =
      "# bash completion for orva\n"
      "_orva() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} path=\"\"\n"
      "  local i; for ((i=1; i<COMP_CWORD; i++)); do\n"
      "    case ${COMP_WORDS[i]} in -*) ;; *) path=\"$path ${COMP_WORDS[i]}\";; esac\n"
      "  done\n"
      "  path=${path# }\n"
      "  local words=\"\"\n"
      "  case \"$path\" in\n";
  bash_cases(tree, "", out);
  out +=
      "  esac\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "complete -F _orva orva";
  return out;
}

std::string _zsh_completion(const CompletionNode& tree) {
  // zsh looks for #compdef on the first line, and bashcompinit must run before the bash part,
  // which calls `complete`.
  return "#compdef orva\nautoload -U +X bashcompinit && bashcompinit\n" + _bash_completion(tree);
}

void register_completion(Tree& tree) {
  auto o = std::make_shared<CompletionOptions>();
  const CLI::App* root = &tree.root();
  CLI::App* c = tree.command(
      tree.root(), "completion", "print a shell completion script",
      [o, root](Args& a) { return cmd_completion(a, *o, *root); }, OptionSet::None,
      "eval \"$(orva completion zsh)\" in ~/.zshrc, or source <(orva completion bash).");
  // The check lets cmd_completion treat whatever is not "zsh" as bash.
  c->add_option("shell", o->shell)->required()->check(CLI::IsMember({"bash", "zsh"}));
}

}  // namespace vantrel::cli
