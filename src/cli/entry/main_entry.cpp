#include "cli/entry/main_entry.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/help_format.h"
#include "cli/base/interrupt.h"
#include "cli/base/registry.h"
#include "cli/base/tree_state.h"
#include "cli/client/failure_kind.h"
#include "cli/entry/app_launch.h"
#include "cli/entry/examples.h"
#include "cli/entry/forward.h"
#include "cli/entry/usage_error.h"
#include "cli/output/jq_filter.h"
#include "cli/output/output.h"

namespace vantrel::cli {

Parser empty_parser() {
  Parser p;
  p.app = std::make_unique<CLI::App>();
  p.tree = std::make_unique<Tree>(*p.app);
  return p;
}

Parser build_parser() {
  Parser p = empty_parser();
  Tree& t = *p.tree;
  register_auth(t);  // auth, login, logout, whoami
  register_env(t);
  register_agents(t);
  register_tickets(t);
  register_triggers(t);
  register_providers(t);
  register_models(t);
  register_guardrails(t);
  register_secrets(t);
  register_policies(t);
  register_audit_search(t);
  register_audit_verify(t);
  register_budgets(t);
  register_tenant(t);
  register_connectors(t);
  register_kb(t);
  register_recall(t);
  register_archive(t);
  register_status(t);
  register_doctor(t);
  register_apply(t);  // apply, export
  register_run(t);
  register_try(t);
  register_chat(t);  // chat, sessions
  register_version(t);
  register_completion(t);
  register_api(t);
  register_help(t);
  register_vtl(t);
  add_examples(t);
  return p;
}

namespace {

// -v/--verbose may stand anywhere before the first "--": pull every one out and put a single
// --verbose first. Words from the "--" on belong to the command (a child's own -v).
void hoist_verbose(std::vector<std::string>& words) {
  auto cut = std::find(words.begin(), words.end(), "--");
  auto is_verbose = [](const std::string& w) { return w == "-v" || w == "--verbose"; };
  if (std::find_if(words.begin(), cut, is_verbose) == cut) return;
  auto kept_end = std::remove_if(words.begin(), cut, is_verbose);
  words.erase(kept_end, cut);
  words.insert(words.begin(), "--verbose");
}

// The one printer of a failure's message: what the instance put in it (a detail) is made
// visible, and the credential in use never shows.
void print_error(Console& con, std::string_view message,
                 const std::vector<std::string>& outside = {}) {
  con.out() << std::flush;
  con.err() << PROG << ": error: " << for_person(con, message, outside) << "\n" << std::flush;
}

int report_cli_error(Console& con, const CliError& e) {
  print_error(con, e.what(), e.outside());
  int code = e.code();
  return code >= EXIT_ERROR && code <= EXIT_NOT_FOUND ? code : EXIT_ERROR;
}

int report_interrupt(Console& con) {
  clear_interrupt();
  con.out() << std::flush;
  con.err() << PROG << ": interrupted\n" << std::flush;
  return EXIT_INTERRUPTED;
}

// A command's status, unless Ctrl-C was pressed and nothing handled it.
int finished(Console& con, int status) {
  if (interrupt_pending()) return report_interrupt(con);
  return status;
}

// Step 10: the command, its failures turned into exit statuses. With ORVA_DEBUG an unexpected
// failure is not caught at all, so the runtime reports it from where it was thrown.
int dispatch(Console& con, const Leaf& leaf, Args& args) {
  if (con.is_set_nonempty("ORVA_DEBUG")) {
    try {
      return finished(con, leaf.fn(args));
    } catch (const CliError& e) {
      return report_cli_error(con, e);
    } catch (const Interrupted&) {
      return report_interrupt(con);
    }
  }
  try {
    return finished(con, leaf.fn(args));
  } catch (const CliError& e) {
    return report_cli_error(con, e);
  } catch (const Interrupted&) {
    return report_interrupt(con);
  } catch (...) {
    auto [kind, message] = describe_failure(std::current_exception());
    print_error(con, kind + ": " + message + " (ORVA_DEBUG=1 for a traceback)", {message});
    return EXIT_ERROR;
  }
}

// Whatever was written must have arrived: stdout is flushed, and a failed write (a full disk,
// an I/O error) ends the run with an error instead of a silent success, said once. A reader
// that went away (a broken pipe) ends the process by its signal before this, quietly.
int checked_output(Console& con, int status) {
  con.out().flush();
  if (!con.out()) {
    if (con.out_error && con.out_error() == EPIPE) return status;
    if (con.out_failure_told && status != EXIT_OK) return status;
    con.err() << PROG << ": error: cannot write output: " << con.out_failure() << "\n"
              << std::flush;
    return EXIT_ERROR;
  }
  con.err().flush();
  if (!con.err() && status == EXIT_OK) return EXIT_ERROR;  // nowhere left to say why
  return status;
}

int run_words(Console& con, std::vector<std::string> words, const std::function<Parser()>& build);

}  // namespace

int main_entry(Console& con, std::vector<std::string> words) {
  return main_entry(con, std::move(words), build_parser);
}

int main_entry(Console& con, std::vector<std::string> words, const std::function<Parser()>& build) {
  return checked_output(con, run_words(con, std::move(words), build));
}

namespace {

int run_words(Console& con, std::vector<std::string> words, const std::function<Parser()>& build) {
  // Step 2 (UTF-8 streams): POSIX streams carry the bytes as written, and every text this
  // program writes is UTF-8 already; there is nothing to switch.

  // Step 3, before anything is printed: the output layer and child processes see NO_COLOR.
  if (std::find(words.begin(), words.end(), "--no-color") != words.end()) con.set("NO_COLOR", "1");

  if (auto status = forward_legacy(con, words)) return *status;

  Parser parser = build();
  CLI::App& root = *parser.app;
  Tree::State& state = parser.tree->state();

  hoist_verbose(words);
  mark_passthrough(root, state, words);

  try {
    if (auto status = parse_or_help(con, root, words)) return *status;
  } catch (const CLI::ParseError& e) {
    const CLI::App& at = *selected(root);
    con.out() << std::flush;
    con.err() << usage_line(at) << PROG << ": error: " << usage_error_message(at, e, words) << "\n"
              << std::flush;
    return EXIT_INVALID;
  }

  const CLI::App* chosen = selected(root);
  if (chosen == &root) {
    if (state.version) {
      con.out() << PROG << " " << ORVA_CLIENT_VERSION << "\n" << std::flush;
      return EXIT_OK;
    }
    if (con.stdin_is_tty && con.stdout_is_tty) {
      Args args{con, state.resolve(nullptr), false, launch_app};
      try {
        if (auto status = launch_app(args)) return *status;
      } catch (const CliError& e) {
        print_error(con, e.what(), e.outside());
        return e.code();
      } catch (const Interrupted&) {
        // Ctrl-C at the sign-in that runs before the app, as at any other prompt.
        return report_interrupt(con);
      }
    }
    con.out() << root.help() << std::flush;
    return EXIT_ERROR;
  }

  auto leaf = state.leaves.find(chosen);
  if (leaf == state.leaves.end()) {  // a group without its subcommand
    con.out() << chosen->help() << std::flush;
    return EXIT_ERROR;
  }
  Args args{con, state.resolve(leaf->second.get()), leaf->second->yes, launch_app};
  if (args.global.jq) {
    // Checked before the command runs, so that a bad program never costs a request.
    const std::string& fmt = args.global.output.value_or("json");
    if (fmt != "json") {
      con.out() << std::flush;
      con.err() << usage_line(*chosen) << PROG
                << ": error: --jq prints JSON: it cannot be used with -o " << fmt << "\n"
                << std::flush;
      return EXIT_INVALID;
    }
    try {
      con.jq = std::make_shared<JqFilter>(*args.global.jq);
    } catch (const JqError& e) {
      con.out() << std::flush;
      con.err() << PROG << ": error: --jq: " << e.what() << "\n" << std::flush;
      return EXIT_INVALID;
    }
    args.global.output = "json";
  }
  struct DropFilter {
    Console& con;
    ~DropFilter() { con.jq.reset(); }
  } drop{con};
  return dispatch(con, *leaf->second, args);
}

}  // namespace

}  // namespace vantrel::cli
