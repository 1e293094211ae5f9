// The bookkeeping behind a Tree: the values the global options and the option sets are bound
// to, which command is a group and which a leaf, and each leaf's function. Only the frame
// (command.cpp, main_entry.cpp, the help formatter) reads it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/command.h"

namespace vantrel::cli {

// An option of a set: the bound text and the CLI11 option, to see whether it was given.
struct SetOption {
  std::string value;
  CLI::Option* option = nullptr;
  std::optional<std::string> given() const {
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return value;
  }
};

struct Leaf {
  CommandFn fn;
  SetOption output, jq, env, url;
  bool yes = false;
};

struct Tree::State {
  // The global options on the root.
  SetOption output, jq, env, url, token;
  double timeout = 120.0;
  bool verbose = false;
  bool no_color = false;
  bool version = false;

  std::set<const CLI::App*> groups;
  // Passthrough commands, each with the help text of the words it hands on ("" for none).
  std::map<const CLI::App*, std::string> passthrough;
  // The name help gives those words, for the commands that name them ("ARGS..." otherwise).
  std::map<const CLI::App*, std::string> passthrough_names;
  std::map<const CLI::App*, std::unique_ptr<Leaf>> leaves;
  // A leaf's longer description for its own help (the list of its parent shows its help text).
  std::map<const CLI::App*, std::string> descriptions;
  // Example command lines at the end of a command's help.
  std::map<const CLI::App*, std::vector<std::string>> examples;

  // The GlobalArgs of a run that selected `leaf` (nullptr: no command): a set option given
  // after the command wins, else the value before it stands.
  GlobalArgs resolve(const Leaf* leaf) const;
};

// The parser keeps every word from the first one it does not recognise, but it treats a `--`
// as its own. So before parsing, the first `--` after a passthrough command's words is swapped
// for PASSTHROUGH_MARK, a word it does not recognise, and passthrough_words() drops it again.
extern const char* const PASSTHROUGH_MARK;
void mark_passthrough(const CLI::App& root, const Tree::State& state,
                      std::vector<std::string>& words);

}  // namespace vantrel::cli
