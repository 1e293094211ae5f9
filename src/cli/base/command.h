// The command tree: how a group file declares its commands, and what a command receives.
//
// The tree is declared once with CLI11, group by group, each group in its own file through a
// register_* function called by build_parser() in the order of the command tree. Help,
// completion and dispatch all read the same tree. A command function takes Args and returns an
// exit status; it never calls exit(). Options of a command live in a struct the command's
// lambda owns through a shared_ptr, bound with CLI11's add_option/add_flag (so a group file
// includes <CLI/CLI.hpp>):
//
//   void register_tickets(Tree& tree) {
//     CLI::App* g = tree.group(tree.root(), "tickets", "work with tickets");
//     auto o = std::make_shared<TicketsListOptions>();
//     CLI::App* c = tree.command(*g, "list", "list tickets",
//                                [o](Args& a) { return cmd_tickets_list(a, *o); });
//     c->add_option("--limit", o->limit, "...");
//   }
//
// A parser is built per main_entry call (tests build many), so nothing here is global.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Only named here: the parser's header is heavy, and most files that take Args never touch it.
// A file that declares commands includes <CLI/CLI.hpp> itself.
namespace CLI {
class App;
}  // namespace CLI

#include "cli/base/console.h"

namespace vantrel::cli {

// The output formats of -o/--output: "table", "json", "yaml", in that order.
extern const std::vector<std::string> FORMATS;

// The global options after the rule of the option sets: a value given after the command wins,
// else the value given before it stands, else the default.
struct GlobalArgs {
  std::optional<std::string> output;  // -o/--output; use _fmt() to read the format
  std::optional<std::string> env;     // --env
  std::optional<std::string> url;     // --url
  std::optional<std::string> token;   // hidden --token
  std::optional<std::string> jq;      // --jq program (implies JSON output)
  double timeout = 120.0;             // --timeout seconds
  bool verbose = false;               // -v/--verbose
};

struct Args;

// Opens the full-screen app in place of a command and returns its exit status, or nullopt
// when this run has no app. The app is built on the commands, so the entry hands it down.
using AppLauncher = std::optional<int> (*)(Args&);

// What a command function receives.
struct Args {
  Console& con;
  GlobalArgs global;
  bool yes = false;                // -y/--yes, for commands registered with Tree::add_yes
  AppLauncher open_app = nullptr;  // set by the entry; null: no app (line mode instead)
};

using CommandFn = std::function<int(Args&)>;

// The options a leaf command repeats so they may follow the command words.
enum class OptionSet {
  None,        // nothing repeated
  Output,      // -o/--output, --jq
  Connection,  // -o/--output, --jq, --env, --url
};

class Tree {
 public:
  explicit Tree(CLI::App& root);
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree();

  CLI::App& root() { return *root_; }
  // A group: its help text is its description, placeholder SUBCOMMAND; invoked without a
  // subcommand it prints its help on stdout and the run exits 1. Returns the existing group
  // when `parent` already has one of that name (the audit group is shared by two files).
  CLI::App* group(CLI::App& parent, const std::string& name, const std::string& help);
  // A leaf command bound to `fn`, taking `set`; `description` defaults to `help`.
  CLI::App* command(CLI::App& parent, const std::string& name, const std::string& help,
                    CommandFn fn, OptionSet set = OptionSet::Connection,
                    const std::string& description = "");
  // Adds -y/--yes to `cmd`, setting Args::yes.
  void add_yes(CLI::App* cmd, const std::string& help = "skip the confirmation");
  // Makes `cmd` hand the rest of its line to another program: from the first `--` (dropped)
  // or the first word that is not one of its options, every word goes on unchanged. The
  // command reads them with passthrough_words(). `help` describes those words in its help;
  // `name`, when given, is what help calls them (else they show as "[-- ARGS...]").
  void passthrough(CLI::App* cmd, const std::string& help = "", const std::string& name = "");
  // Real command lines shown under "examples:" at the end of `cmd`'s help.
  void examples(CLI::App* cmd, std::vector<std::string> lines);

  struct State;  // the frame's bookkeeping (bound option values, the chosen command)
  State& state() { return *state_; }

 private:
  CLI::App* root_;
  std::unique_ptr<State> state_;
};

// The words a passthrough command hands on. Throws CliError (2) when the first of them looks
// like an option that the command does not know (options for the other program go after --).
std::vector<std::string> passthrough_words(const CLI::App& cmd);

// The deepest command the parser selected in `root` (the root when none).
const CLI::App* selected(const CLI::App& root);

// Parses `words` (the program name left out) into `root`. A request for help (--help,
// --help-all) is answered on stdout and gives EXIT_OK; nullopt when the words were parsed.
// Any other CLI::ParseError passes to the caller, which words the usage error.
[[nodiscard]] std::optional<int> parse_or_help(Console& con, CLI::App& root,
                                               const std::vector<std::string>& words);

}  // namespace vantrel::cli
