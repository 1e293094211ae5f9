// `orva help [COMMAND...]`: the help of a command, exactly as its --help prints it, for the
// people who type help first.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/help_format.h"
#include "cli/base/registry.h"
#include "cli/entry/usage_error.h"

namespace vantrel::cli {

namespace {

struct HelpOptions {
  std::vector<std::string> words;
};

int cmd_help(Args& args, const HelpOptions& o, const CLI::App& root) {
  const CLI::App* at = &root;
  for (const std::string& word : o.words) {
    const CLI::App* next = nullptr;
    std::vector<std::string> names;
    for (const CLI::App* sub : subcommands_of(*at)) {
      if (sub->get_name() == word) next = sub;
      names.push_back(sub->get_name());
    }
    if (next == nullptr) {
      const auto best = closest(word, names);
      throw CliError("unknown command '" + word + "' for '" + command_path(*at) + "'" +
                         (best ? " — did you mean '" + *best + "'?" : ""),
                     EXIT_INVALID);
    }
    at = next;
  }
  // The formatter itself: App::help() would answer for the command this run selected (help).
  args.con.out() << at->get_formatter()->make_help(at, at->get_name(), CLI::AppFormatMode::Normal);
  return EXIT_OK;
}

}  // namespace

void register_help(Tree& tree) {
  auto o = std::make_shared<HelpOptions>();
  const CLI::App* root = &tree.root();
  CLI::App* c = tree.command(
      tree.root(), "help", "show the help of a command",
      [o, root](Args& a) { return cmd_help(a, *o, *root); }, OptionSet::None,
      "Prints the help of a command, the same as its --help: `orva help agents list` is `orva "
      "agents list --help`, and `orva help` is `orva --help`.");
  c->add_option("command", o->words, "the command's words, such as: agents list");
}

}  // namespace vantrel::cli
