/*
 * Turns a CLI11 parse error into one message line. usage_error_message picks a branch by the
 * error's class, or for a failed conversion by how its what() text begins, and cuts names and
 * values out of that text at marker phrases, so it leans on CLI11's wording. For a leftover word
 * it first looks up which command kept it, then offers the closest option or subcommand name of
 * that command.
 */
#include "cli/entry/usage_error.h"

#include <algorithm>
#include <map>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/base/help_format.h"

namespace vantrel::cli {

namespace {

// Levenshtein distance over bytes, kept in one row: after pass i, row[j] is the distance from the
// first i bytes of `a` to the first j of `b`. A swap costs two edits, so "agnet" to "agent" is 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs the previous row's value
      // as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string suggestion(std::string_view word, const std::vector<std::string>& candidates) {
  auto best = closest(word, candidates);
  return best ? " — did you mean '" + *best + "'?" : "";
}

// The names a user can type for the options of `app` (hidden ones left out); the root's global
// options too when `app` is the root.
std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options([](const CLI::Option*) { return true; })) {
    // nonpositional() is false for an argument with neither a long nor a short name, which has
    // nothing to offer after a dash.
    if (opt->get_group().empty() || opt->nonpositional() == false) continue;
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
  }
  return names;
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  // The filter that accepts everything asks for the defined subcommands; without one CLI11 returns
  // those met in the parse.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (!sub->get_group().empty()) names.push_back(sub->get_name());
  return names;
}

// The first of `words` that the parser left over, and the command that left it (the parser
// keeps an unknown word before the command words on the command that was before them).
std::pair<std::string, const CLI::App*> first_extra(const CLI::App& at,
                                                    const std::vector<std::string>& words) {
  std::map<std::string, const CLI::App*> left;
  // The walk goes from the deepest command up to the root, and emplace keeps the first entry, so a
  // word left at two levels belongs to the deeper one.
  for (const CLI::App* a = &at; a != nullptr; a = a->get_parent())
    for (const std::string& w : a->remaining()) left.emplace(w, a);
  for (const std::string& w : words)
    if (auto it = left.find(w); it != left.end()) return *it;
  // Reached when no leftover matches a typed word exactly; the map's order then makes it the
  // alphabetically first.
  if (!left.empty()) return *left.begin();
  return {"", &at};
}

// The text after `prefix` in `what`, or nullopt.
std::optional<std::string> after(const std::string& what, std::string_view prefix) {
  if (!what.starts_with(prefix)) return std::nullopt;
  return what.substr(prefix.size());
}

std::string before(const std::string& what, std::string_view marker) {
  // Without the marker, find gives npos and the whole text is returned.
  return what.substr(0, what.find(marker));
}

}  // namespace

std::optional<std::string> closest(std::string_view word,
                                   const std::vector<std::string>& candidates) {
  // Every non-empty candidate starts with an empty word, so a lone candidate would otherwise be
  // suggested for nothing typed.
  if (word.empty()) return std::nullopt;
  std::optional<std::string> prefixed;
  int prefix_count = 0;
  for (const std::string& c : candidates) {
    if (c.size() > word.size() && c.starts_with(word)) {
      if (!prefixed || *prefixed != c) ++prefix_count;
      prefixed = c;
    }
  }
  // Two different prefix matches are ambiguous and fall through to the distance: "ag" fits both
  // "agents" and "agencies", and neither is within 2 edits.
  if (prefix_count == 1) return prefixed;
  std::optional<std::string> best;
  std::size_t best_distance = 3;
  for (const std::string& c : candidates) {
    const std::size_t d = edit_distance(word, c);
    // The second test rejects a match that costs as many edits as the word has bytes: "ab" to "cd"
    // is 2, not below 2, so nothing is suggested.
    if (d < best_distance && d < word.size()) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

std::string usage_error_message(const CLI::App& at, const CLI::ParseError& e,
                                const std::vector<std::string>& words) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const auto [word, owner] = first_extra(at, words);
    // Hides the parameter for the rest of this block, so the path and the suggestions come from
    // the command that kept the word.
    const CLI::App& at = *owner;
    const std::string where = "'" + command_path(at) + "'";
    if (word.size() > 1 && word[0] == '-') {
      // Drops an attached value so that it adds nothing to the distance: "--outptu=json" is
      // compared as "--outptu", 2 edits from "--output".
      const std::string name = before(word, "=");
      return "unknown option '" + name + "' for " + where + suggestion(name, option_names(at));
    }
    if (!at.get_subcommands([](const CLI::App*) { return true; }).empty())
      return "unknown command '" + word + "' for " + where + suggestion(word, subcommand_names(at));
    return "unexpected argument '" + word + "' for " + where;
  }
  const std::string where = "'" + command_path(at) + "'";
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    const std::string name = before(what, " is required");
    if (name.starts_with("-")) {
      // The lookup may find nothing, in which case the message leaves out the value's type name.
      const CLI::Option* opt = at.get_option_no_throw(name);
      const std::string value =
          opt != nullptr && !opt->get_type_name().empty() ? " " + opt->get_type_name() : "";
      return "missing option " + name + value + " for " + where;
    }
    return "missing argument '" + name + "' for " + where;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr)
    return "option " + before(what, ":") + " needs a value";
  // "Could not convert: --limit = abc" yields option "--limit" and value "abc"; the 3 skips " = ".
  if (auto rest = after(what, "Could not convert: ")) {
    const std::string option = before(*rest, " = ");
    const std::size_t eq = rest->find(" = ");
    const std::string value = eq == std::string::npos ? "" : rest->substr(eq + 3);
    return "invalid value '" + value + "' for " + option + ": expected a number";
  }
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
    // "--output: xml not in {table,json,yaml}"
    const std::string option = before(what, ": ");
    const std::size_t colon = what.find(": ");
    std::string rest = colon == std::string::npos ? what : what.substr(colon + 2);
    const std::size_t not_in = rest.find(" not in {");
    if (not_in != std::string::npos) {
      // 9 is the length of " not in {". In the example above, "table,json,yaml" remains once the
      // brace is popped; its commas become spaces, then each space becomes ", ", giving "table,
      // json, yaml".
      std::string choices = rest.substr(not_in + 9);
      if (!choices.empty() && choices.back() == '}') choices.pop_back();
      std::replace(choices.begin(), choices.end(), ',', ' ');
      std::string listed;
      for (std::size_t i = 0; i < choices.size(); ++i)
        listed += choices[i] == ' ' ? std::string(", ") : std::string(1, choices[i]);
      return "invalid value '" + rest.substr(0, not_in) + "' for " + option + ": choose one of " +
             listed;
    }
    return "invalid value for " + option + ": " + rest;
  }
  std::string text = what;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace vantrel::cli
