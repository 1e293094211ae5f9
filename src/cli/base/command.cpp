/*
 * Builds the CLI11 tree of the command line and turns a list of words into a chosen command with
 * its option values. Tree puts the global options on the root, hangs groups and leaves below it,
 * and keeps beside them, in its State, the functions to run, the bound values and extra help text.
 * On a run, mark_passthrough() has to rewrite the words before parse_or_help() parses them. Only
 * then can selected() find the command, State::resolve() merge its options with the root's, and
 * passthrough_words() return what goes to another program.
 */
#include "cli/base/command.h"

#include <utility>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/help_format.h"
#include "cli/base/tree_state.h"

namespace vantrel::cli {

const std::vector<std::string> FORMATS = {"table", "json", "yaml"};

namespace {

constexpr const char* OUTPUT_HELP = "output format: table (default), json or yaml";
constexpr const char* FORMAT_NAME = "{table,json,yaml}";

constexpr const char* JQ_HELP =
    "filter the JSON payload with a jq program, one result a line (implies -o json)";

// CLI11 writes parsed values straight into `o` and `jq`, so both must keep their address while the
// app is in use.
void add_output(CLI::App& app, SetOption& o, SetOption& jq) {
  o.option = app.add_option("-o,--output", o.value, OUTPUT_HELP)
                 ->check(CLI::IsMember(FORMATS).description(""))
                 ->type_name(FORMAT_NAME);
  jq.option = app.add_option("--jq", jq.value, JQ_HELP)->type_name("EXPR");
}

constexpr double MAX_TIMEOUT_SECONDS = 86400;  // a day

}  // namespace

// A leaf value replaces the root's only when given() yields one: `orva --env a tickets list --env
// b` resolves to b, and without the second --env to a. Token, timeout and verbose are read from
// the root alone.
GlobalArgs Tree::State::resolve(const Leaf* leaf) const {
  GlobalArgs g;
  g.output = output.given();
  g.jq = jq.given();
  g.env = env.given();
  g.url = url.given();
  g.token = token.given();
  g.timeout = timeout;
  g.verbose = verbose;
  if (leaf != nullptr) {
    if (auto v = leaf->output.given()) g.output = v;
    if (auto v = leaf->jq.given()) g.jq = v;
    if (auto v = leaf->env.given()) g.env = v;
    if (auto v = leaf->url.given()) g.url = v;
  }
  return g;
}

// The root takes the global options, the program name, description and epilog; every
// subcommand inherits its formatter and help flag from it.
Tree::Tree(CLI::App& root) : root_(&root), state_(std::make_unique<State>()) {
  // The options bound below and the formatter point into this State, so the Tree has to outlive
  // any parse or help call on `root`.
  State& s = *state_;
  root.name("orva");
  root.description(
      "orva — the Halvrin / Vantrel command line. Every command calls the same REST API as the "
      "web console.");
  root.footer(
      "Environment: ORVA_TOKEN, ORVA_ENV, ORVA_URL, ORVA_HOME (default ~/.orva), ORVA_OUTPUT, "
      "NO_COLOR. Run `orva COMMAND --help` for details.");
  root.formatter(std::make_shared<HelpFormatter>(s));
  root.set_help_flag("-h,--help", "show this help message and exit");
  root.require_subcommand(0, 1);
  // A repeated option takes its last value, as a later word overrides an earlier one; every
  // subcommand made below inherits this (a repeatable option still takes them all).
  root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  add_output(root, s.output, s.jq);
  s.env.option =
      root.add_option("--env", s.env.value, "environment to use (default: the current one)")
          ->type_name("NAME");
  s.url.option = root.add_option("--url", s.url.value, "instance URL, overriding the environment's")
                     ->type_name("URL");
  s.token.option = root.add_option("--token", s.token.value)->group("")->type_name("TOKEN");
  // 0, a negative number, nan or inf would remove every limit on waiting for the instance.
  root.add_option("--timeout", s.timeout, "HTTP timeout in seconds")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double v = 0;
            try {
              std::size_t used = 0;
              v = std::stod(text, &used);
              // stod stops at the first character it cannot use: of "30s" it reads 2 characters
              // out of 3, so the word is refused.
              if (used != text.size()) return "'" + text + "' is not a number";
            } catch (const std::exception&) {
              return "'" + text + "' is not a number";
            }
            // Negating the whole range also refuses nan, for which both comparisons are false.
            // "inf" parses but fails the upper bound; 86400 itself passes.
            if (!(v > 0 && v <= MAX_TIMEOUT_SECONDS))
              return "must be more than 0 and at most 86400 seconds (got " + text + ")";
            return "";
          },
          ""));  // a description here would show in help as "SECONDS:..."
  root.add_flag("--no-color", s.no_color, "disable colour (same as NO_COLOR)");
  root.add_flag("-v,--verbose", s.verbose,
                "log each request's method, URL, status and latency to stderr (never headers or "
                "secrets); ORVA_VERBOSE=1 too");
  root.add_flag("--version", s.version, "print the client version and exit");
}

// Defined here, where State is a complete type, as the unique_ptr needs to delete it.
Tree::~Tree() = default;

CLI::App* Tree::group(CLI::App& parent, const std::string& name, const std::string& help) {
  // With a filter this lists the declared subcommands; without one, only those already parsed. On
  // a match the `help` of the later call is dropped.
  for (CLI::App* sub : parent.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  CLI::App* g = parent.add_subcommand(name, help);
  g->footer("");  // the epilog belongs to the top level
  g->require_subcommand(0, 1);
  state_->groups.insert(g);
  return g;
}

CLI::App* Tree::command(CLI::App& parent, const std::string& name, const std::string& help,
                        CommandFn fn, OptionSet set, const std::string& description) {
  CLI::App* c = parent.add_subcommand(name, help);
  c->footer("");
  // On the heap because options bind to its fields: moving the pointer into the map below leaves
  // their addresses unchanged.
  auto leaf = std::make_unique<Leaf>();
  leaf->fn = std::move(fn);
  if (set != OptionSet::None) add_output(*c, leaf->output, leaf->jq);
  if (set == OptionSet::Connection) {
    leaf->env.option =
        c->add_option("--env", leaf->env.value, "environment to use")->type_name("NAME");
    leaf->url.option =
        c->add_option("--url", leaf->url.value, "instance URL override")->type_name("URL");
  }
  if (!description.empty()) state_->descriptions[c] = description;
  state_->leaves[c] = std::move(leaf);
  return c;
}

void Tree::add_yes(CLI::App* cmd, const std::string& help) {
  auto it = state_->leaves.find(cmd);
  if (it == state_->leaves.end()) throw std::logic_error("add_yes on a command that is not a leaf");
  cmd->add_flag("-y,--yes", it->second->yes, help);
}

void Tree::passthrough(CLI::App* cmd, const std::string& help, const std::string& name) {
  // Stored even when `help` is empty, since mark_passthrough() recognises the command by this
  // entry.
  state_->passthrough[cmd] = help;
  if (!name.empty()) state_->passthrough_names[cmd] = name;
  cmd->prefix_command();
  cmd->allow_extras();
}

void Tree::examples(CLI::App* cmd, std::vector<std::string> lines) {
  state_->examples[cmd] = std::move(lines);
}

// Takes the place of the separating "--", to which CLI11 gives a meaning of its own. Its first
// character is not a dash, so the parser does not take it for an option and leaves it among the
// remaining words.
const char* const PASSTHROUGH_MARK = "\x1f--";

const CLI::App* selected(const CLI::App& root) {
  // Meaningful only after a parse. The root and the groups accept one subcommand at most, so
  // front() is the sole choice.
  const CLI::App* a = &root;
  while (!a->get_subcommands().empty()) a = a->get_subcommands().front();
  return a;
}

std::optional<int> parse_or_help(Console& con, CLI::App& root,
                                 const std::vector<std::string>& words) {
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 pops from the back
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 passes help() on to the parsed subcommand, so `orva tickets --help` describes the
    // group and not the root.
    con.out() << root.help() << std::flush;
    return EXIT_OK;
  } catch (const CLI::CallForAllHelp&) {
    con.out() << root.help("", CLI::AppFormatMode::All) << std::flush;
    return EXIT_OK;
  }
  return std::nullopt;
}

std::vector<std::string> passthrough_words(const CLI::App& cmd) {
  std::vector<std::string> words = cmd.remaining();
  if (words.empty()) return words;
  // Only a mark in first place is dropped: the mark, "-x", "--" becomes "-x", "--". A lone "-" is
  // an ordinary word and passes the option test below.
  if (words.front() == PASSTHROUGH_MARK) {
    words.erase(words.begin());
  } else if (words.front().size() > 1 && words.front()[0] == '-') {
    throw CliError(cmd.get_name() + ": unknown option '" + words.front() +
                       "' — options for the program it runs go after --",
                   EXIT_INVALID);
  }
  return words;
}

// Follows the words down the tree as the parser will, to learn whether they reach a passthrough
// command and where its own options end.
void mark_passthrough(const CLI::App& root, const Tree::State& state,
                      std::vector<std::string>& words) {
  if (state.passthrough.empty()) return;
  const CLI::App* app = &root;
  // An option of the command reached so far: skips its value when it takes one.
  auto skip_option = [&](std::size_t& i) {
    const std::string& w = words[i];
    if (w.find('=') != std::string::npos) return;
    const CLI::Option* opt = app->get_option_no_throw(w);
    // The caller's loop then steps past the value: with `--env prod tickets`, i goes from 0 to 1
    // here and to 2 in the loop. Flags expect no value and unknown options are not found, so
    // neither skips a word.
    if (opt != nullptr && opt->get_type_size_max() > 0 && opt->get_expected_min() > 0) ++i;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (state.passthrough.count(app) != 0) {
      // Only a "--" among the command's own options is the separator; once the program's
      // words have begun, a "--" is one of them and is handed on as typed.
      for (std::size_t j = i; j < words.size(); ++j) {
        if (words[j] == "--") {
          words[j] = PASSTHROUGH_MARK;
          return;
        }
        // The first word that is no option starts the program's words, so in `ls -- x` the "--"
        // stays as typed.
        if (words[j].size() < 2 || words[j][0] != '-') return;
        skip_option(j);
      }
      return;
    }
    if (w == "--") return;
    if (w.size() > 1 && w[0] == '-') {
      skip_option(i);
      continue;
    }
    const CLI::App* sub = nullptr;
    for (const CLI::App* s : app->get_subcommands([](const CLI::App*) { return true; })) {
      // check_name() is the parser's own test for a subcommand, so both walks take the same
      // branch.
      if (s->check_name(w)) sub = s;
    }
    if (sub == nullptr) return;
    app = sub;
  }
}

}  // namespace vantrel::cli
