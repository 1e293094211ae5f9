// A small tree of test commands run through main_entry with captured streams.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/command.h"
#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/entry/main_entry.h"

namespace vantrel::testing {

struct FrameRun {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> env;  // the console's environment afterwards
};

// The tree: "agents" (group) with "list" (connection set) and "fail" (throws what `thrower`
// throws, or returns its status); "env add" (output set); "tenant solutions show" (a nested
// group); "run claude" taking the words after "--".
class Frame {
 public:
  std::optional<cli::GlobalArgs> seen;  // what the last command received
  std::vector<std::string> child_words;
  std::function<int()> thrower = [] { return 0; };

  FrameRun run(const std::vector<std::string>& words, std::map<std::string, std::string> env = {},
               bool stdin_tty = false, bool stdout_tty = false) {
    std::istringstream in;
    std::ostringstream out, err;
    cli::Console con(in, out, err, std::move(env));
    con.stdin_is_tty = stdin_tty;
    con.stdout_is_tty = stdout_tty;
    seen.reset();
    cli::clear_interrupt();
    FrameRun r;
    r.status = cli::main_entry(con, words, [this] { return build(); });
    r.out = out.str();
    r.err = err.str();
    r.env = con.environment();
    return r;
  }

  cli::Parser build_for_test() { return build(); }

 private:
  cli::Parser build() {
    cli::Parser p = cli::empty_parser();
    cli::Tree& t = *p.tree;
    auto record = [this](cli::Args& a) {
      seen = a.global;
      return 0;
    };
    CLI::App* agents = t.group(t.root(), "agents", "list, configure and talk to agents");
    t.command(*agents, "list", "list agents", record);
    t.command(*agents, "fail", "fails", [this](cli::Args&) { return thrower(); });
    CLI::App* env = t.group(t.root(), "env", "manage environments (instances)");
    CLI::App* add =
        t.command(*env, "add", "add or update an environment", record, cli::OptionSet::Output);
    add->add_option("--url", url_)->required();
    CLI::App* tenant = t.group(t.root(), "tenant", "a tenant's solutions");
    CLI::App* solutions = t.group(*tenant, "solutions", "the solutions");
    t.command(*solutions, "show", "show them", record);
    CLI::App* run = t.group(t.root(), "run", "run a coding agent");
    auto self = std::make_shared<CLI::App*>(nullptr);
    CLI::App* claude = t.command(*run, "claude", "Claude Code", [this, self](cli::Args& a) {
      seen = a.global;
      child_words = cli::passthrough_words(**self);
      return 0;
    });
    *self = claude;
    t.passthrough(claude);
    return p;
  }

  std::string url_;
};

}  // namespace vantrel::testing
