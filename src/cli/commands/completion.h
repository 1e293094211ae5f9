// Shell completion scripts for bash and zsh, generated from the live command tree.
//
// The script completes words only: at each position it offers the subcommands and long
// options of the node named by the plain words typed so far (option values count as words,
// so a path through an option's value names no node and offers nothing).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace vantrel::cli {

// One node of the tree: its long options ("--help" and hidden ones included), sorted by code
// point, and its subcommands in the order of registration.
struct CompletionNode {
  std::string name;  // empty for the root
  std::vector<std::string> opts;
  std::vector<CompletionNode> children;
};

CompletionNode _command_tree(const CLI::App& parser);
// The scripts, without a final line break.
std::string _bash_completion(const CompletionNode& tree);
std::string _zsh_completion(const CompletionNode& tree);

}  // namespace vantrel::cli
