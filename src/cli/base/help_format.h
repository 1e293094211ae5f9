// Help screens and usage lines of the command tree.
//
// One layout for every command: a usage line, the description, the subcommands with their
// help texts, the positional arguments, the visible options, then the epilog (CLI11's footer).
// Hidden options (empty group, such as --token) are left out.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/tree_state.h"

namespace vantrel::cli {

class HelpFormatter : public CLI::FormatterBase {
 public:
  explicit HelpFormatter(const Tree::State& state) : state_(&state) {}
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  const Tree::State* state_;
};

// "orva agents list": the command's words from the program name down.
std::string command_path(const CLI::App& app);
// The commands below `app`, in the order of the tree.
std::vector<const CLI::App*> subcommands_of(const CLI::App& app);
// The options that help lists (hidden ones, of an empty group, left out), and the positionals.
std::vector<const CLI::Option*> visible_options(const CLI::App& app);
std::vector<const CLI::Option*> positionals(const CLI::App& app);

// "usage: orva env add [OPTIONS] --url URL name", with a line break. A passthrough command's
// words show as `handed_on`.
std::string usage_line(const CLI::App& app, const std::string& handed_on = "[-- ARGS...]");

}  // namespace vantrel::cli
