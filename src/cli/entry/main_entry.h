// The entry of the command line: the words of one run in, the exit status out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/command.h"
#include "cli/base/console.h"

namespace vantrel::cli {

constexpr const char* PROG = "orva";

// Runs one command: UTF-8 streams, --no-color, legacy forwarding, -v hoisting, parse, the
// no-command cases, dispatch, and the conversion of failures into exit statuses. Never exits.
int main_entry(Console& con, std::vector<std::string> words);

// The parser with every built command registered, in the order of the command tree.
struct Parser {
  std::unique_ptr<CLI::App> app;
  std::unique_ptr<Tree> tree;
};
[[nodiscard]] Parser build_parser();

// An empty parser: the root with the global options, no commands.
[[nodiscard]] Parser empty_parser();

// main_entry over the tree `build` returns instead of build_parser()'s (tests of the frame
// register commands of their own).
int main_entry(Console& con, std::vector<std::string> words, const std::function<Parser()>& build);

}  // namespace vantrel::cli
