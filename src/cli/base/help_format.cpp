/*
 * Renders the help text that CLI11 asks for when it meets a help flag. make_help() writes the
 * usage line, description, lists of subcommands, arguments and options, then examples and footer,
 * leaving out parts that are empty. Names and options come from the CLI11 app itself; longer
 * descriptions, examples and passthrough wording come from the State that Tree filled, looked up
 * by the app's address. The three lists share write_rows(), which aligns the columns and wraps the
 * text.
 */
#include "cli/base/help_format.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace vantrel::cli {
namespace {

// Help text starts in this column at most; a longer name puts its text on the next line.
constexpr std::size_t MAX_NAME_COLUMN = 30;
// Help texts in the lists are wrapped at blanks to keep rows within this width.
constexpr std::size_t HELP_WIDTH = 100;

// `text` broken at blanks into lines of at most `width` bytes (a longer word stands alone),
// every line after the first indented by `indent`.
std::string wrapped(const std::string& text, std::size_t width, std::size_t indent) {
  std::string out;
  std::size_t line_len = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string_view word(text.data() + i, end - i);
    // The 1 is the blank before the word. At width 10, "alpha beta gamma" keeps "alpha beta" (5 +
    // 1 + 4 = 10) and breaks before "gamma" (16). With line_len at 0 there is no break, so an
    // overlong word cannot leave an empty line before it.
    if (line_len > 0 && line_len + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      line_len = 0;
    } else if (line_len > 0) {
      out += ' ';
      ++line_len;
    }
    out += word;
    line_len += word.size();
    i = end + 1;
  }
  return out;
}

// A flag expects no values, so its maximum is 0.
bool takes_value(const CLI::Option& opt) { return opt.get_expected_max() != 0; }

std::string value_name(const CLI::Option& opt) {
  std::string t = opt.get_type_name();
  return t.empty() ? "VALUE" : t;
}

// "-o, --output FORMAT"
std::string option_label(const CLI::Option& opt) {
  std::string names = opt.get_name(false, true);
  std::string label;
  // Runs before the value name is added, so only commas between names gain a blank: "-o,--output"
  // becomes "-o, --output {table,json,yaml}", with the braces untouched.
  for (char c : names) {
    label += c;
    if (c == ',') label += ' ';
  }
  if (takes_value(opt)) label += " " + value_name(opt);
  return label;
}

std::string positional_usage(const CLI::Option& opt) {
  std::string s = opt.get_name();
  // Added before the brackets, so an optional argument that takes several values reads "[NAME
  // ...]".
  if (opt.get_items_expected_max() > 1) s += " ...";
  return opt.get_required() ? s : "[" + s + "]";
}

void write_rows(std::ostringstream& out, const std::string& title,
                const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return;
  std::size_t column = 0;
  for (const auto& [label, text] : rows) column = std::max(column, label.size());
  column = std::min(column, MAX_NAME_COLUMN);
  // Two blanks before the label and two after the column. With a longest label of 34, column is
  // capped at 30 and indent is 34: that label gets its text on the next line, while a label of 10
  // is padded by 22, so both texts start at 34.
  std::size_t indent = column + 4;
  // Compared by addition because the sizes are unsigned and a subtraction could wrap round.
  std::size_t width = HELP_WIDTH > indent + 20 ? HELP_WIDTH - indent : 20;
  out << "\n" << title << ":\n";
  for (const auto& [label, text] : rows) {
    out << "  " << label;
    if (text.empty()) {
      out << "\n";
    } else if (label.size() > column) {
      out << "\n" << std::string(indent, ' ') << wrapped(text, width, indent) << "\n";
    } else {
      out << std::string(column - label.size() + 2, ' ') << wrapped(text, width, indent) << "\n";
    }
  }
}

}  // namespace

std::string command_path(const CLI::App& app) {
  std::vector<std::string> names;
  // Collected from the command up to the root, then joined in reverse: "orva tickets list".
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent()) names.push_back(a->get_name());
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += ' ';
    out += *it;
  }
  return out;
}

std::vector<const CLI::App*> subcommands_of(const CLI::App& app) {
  // The filter accepts everything, which gives the declared subcommands; without a filter CLI11
  // returns only the parsed ones.
  return app.get_subcommands([](const CLI::App*) { return true; });
}

std::vector<const CLI::Option*> visible_options(const CLI::App& app) {
  // An empty group marks a hidden option, such as --token. An option that also has a positional
  // name belongs here and not in positionals().
  return app.get_options(
      [](const CLI::Option* o) { return o->nonpositional() && !o->get_group().empty(); });
}

std::vector<const CLI::Option*> positionals(const CLI::App& app) {
  return app.get_options([](const CLI::Option* o) { return !o->nonpositional(); });
}

std::string usage_line(const CLI::App& app, const std::string& handed_on) {
  std::string line = "usage: " + command_path(app) + " [OPTIONS]";
  for (const CLI::Option* opt : visible_options(app)) {
    if (opt->get_required()) {
      // Only the first of the names is shown, so a required "-f,--file" appears as "-f".
      line += " " + opt->get_name(false, true).substr(0, opt->get_name(false, true).find(','));
      if (takes_value(*opt)) line += " " + value_name(*opt);
    }
  }
  for (const CLI::Option* opt : positionals(app)) line += " " + positional_usage(*opt);
  if (!subcommands_of(app).empty())
    line += app.get_parent() == nullptr ? " COMMAND" : " SUBCOMMAND";
  // A passthrough command hands the rest of its line to another program.
  if (app.get_prefix_command()) line += " " + handed_on;
  return line + "\n";
}

// The name and mode that CLI11 passes are ignored: usage_line() builds the path itself, and full
// help reads the same as plain help.
std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  std::ostringstream out;
  auto named = state_->passthrough_names.find(app);
  const bool is_named = named != state_->passthrough_names.end();
  out << (is_named ? usage_line(*app, named->second + " ...") : usage_line(*app));
  auto d = state_->descriptions.find(app);
  std::string description = d != state_->descriptions.end() ? d->second : app->get_description();
  if (!description.empty()) out << "\n" << wrapped(description, HELP_WIDTH, 0) << "\n";

  std::vector<std::pair<std::string, std::string>> rows;
  for (const CLI::App* sub : subcommands_of(*app))
    rows.emplace_back(sub->get_name(), sub->get_description());
  write_rows(out, app->get_parent() == nullptr ? "commands" : "subcommands", rows);

  rows.clear();
  for (const CLI::Option* opt : positionals(*app))
    rows.emplace_back(opt->get_name(), opt->get_description());
  auto handed_on = state_->passthrough.find(app);
  // Without help text the words still show in the usage line but get no row here.
  if (handed_on != state_->passthrough.end() && !handed_on->second.empty())
    rows.emplace_back(is_named ? named->second : "ARGS...", handed_on->second);
  write_rows(out, "arguments", rows);

  rows.clear();
  for (const CLI::Option* opt : visible_options(*app))
    rows.emplace_back(option_label(*opt), opt->get_description());
  write_rows(out, "options", rows);

  if (auto ex = state_->examples.find(app); ex != state_->examples.end()) {
    out << "\nexamples:\n";
    // Not wrapped, so a command line stays in one piece.
    for (const std::string& line : ex->second) out << "  " << line << "\n";
  }

  // Tree sets an empty footer on groups and commands, so the epilog appears for the root alone.
  std::string footer = app->get_footer();
  if (!footer.empty()) out << "\n" << wrapped(footer, HELP_WIDTH, 0) << "\n";
  return out.str();
}

}  // namespace vantrel::cli
