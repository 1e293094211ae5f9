/*
 * Turns one step of a turn, given as JSON, into the texts of its collapsible row: title line, mark
 * and body.
 */
#include "cli/app/steps.h"

#include <sstream>

#include "cli/app/needs.h"
#include "cli/app/text.h"
#include "cli/chat/cards.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {

namespace {

// A console that paints nothing: the rows show the line without its colours.
const Console& plain_console() {
  // Built once, on first use. The streams are static too and come before the console that is
  // constructed on them.
  static std::istringstream in;
  static std::ostringstream out, err;
  static const Console con(in, out, err, {{"NO_COLOR", "1"}});
  return con;
}

}  // namespace

std::string step_row_line(const json::Value& step) {
  std::string line = trim(strip_codes(step_line(plain_console(), step).value_or("")));
  // The bullet takes three bytes in UTF-8; the second trim removes the blank after it.
  if (line.starts_with("\u25cf")) line = trim(std::string_view(line).substr(3));
  return line;
}

std::string step_mark(const json::Value& step) {
  // The mark rests on how the result word begins; a word with none of these beginnings counts as
  // done.
  const std::string word = _result_word(step);
  if (word.starts_with("held")) return "\u23f8";
  if (word.starts_with("refused") || word.starts_with("failed")) return "\u2715";
  return "\u2713";
}

std::string pretty(const json::Value& v, std::size_t limit) {
  std::string text;
  if (v.is_string()) {
    // A string holding JSON is indented like a value; other text fails to parse and is shown as it
    // is.
    try {
      text = json_text(json::parse(v.as_string()), 2);
    } catch (const json::ParseError&) {
      text = v.as_string();
    }
  } else {
    text = json_text(v, 2);
  }
  // Counted in code points: with a limit of 1200, a text of 1201 keeps 1200.
  if (char_count(text) > limit) text = first_chars(text, limit) + "\n\u2026";
  return text;
}

std::string step_body(const json::Value& step) {
  std::string body;
  auto part = [&](const std::string& p) {
    if (!body.empty()) body += "\n\n";
    body += p;
  };
  const json::Value& args = truthy(step["arguments"]) ? step["arguments"] : step["args"];
  if (truthy(args)) part("arguments\n" + pretty(args, 1200));
  const json::Value* result = step.find("result");
  // Only null or a missing result is left out; false, 0 or an empty text still gets its part.
  if (result && !result->is_null()) part("result\n" + pretty(*result, 2400));
  const json::Value* ms = step.find("duration_ms");
  // 1530 ms gives "took 1.53s"; zero gives no part.
  if (ms && ms->is_number() && ms->as_double() != 0) {
    part("took " + fixed_text(ms->as_double() / 1000.0, 2) + "s");
  }
  return body.empty() ? "No details were kept." : body;
}

}  // namespace vantrel::cli::app
