/*
 * Gathers what commands need from the person running them: the output format, a secret, a yes or
 * no, a text argument. Every read here is followed by check_interrupt(), so input cut short by
 * Ctrl-C throws Interrupted before any part of it is used.
 */
#include "cli/base/helpers.h"

#include <cctype>
#include <iterator>
#include <sstream>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"

namespace vantrel::cli {
namespace {

// All of the stream; a read cut short by Ctrl-C reports the interrupt, not a short text.
std::string read_all(std::istream& in) {
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  check_interrupt();
  return text;
}

std::string trim_lower(const std::string& s) {
  // b and e close in from both ends; blank text leaves them equal and gives "". The unsigned char
  // casts matter because isspace and tolower are undefined for negative values.
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i)
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return out;
}

}  // namespace

std::string _fmt(const Args& args) {
  if (args.global.output) return *args.global.output;
  if (args.con.is_set_nonempty("ORVA_OUTPUT")) return args.con.get_or_empty("ORVA_OUTPUT");
  return "table";
}

std::string _read_secret(Console& con, const std::string& prompt, bool from_stdin) {
  std::string value;
  if (from_stdin || !con.stdin_is_tty) {
    value = read_all(con.in());
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  } else {
    auto line = con.hidden_reader(prompt);
    // Comes before value_or, so Ctrl-C at the prompt isn't reported as "no value given".
    check_interrupt();
    value = line.value_or("");
  }
  if (value.empty()) throw CliError("no value given", EXIT_INVALID);
  return value;
}

void _confirm(Args& args, const std::string& what) {
  if (args.yes || !args.con.stdin_is_tty) return;
  args.con.out() << what << "? [y/N] " << std::flush;
  std::string line;
  std::getline(args.con.in(), line);
  check_interrupt();
  // End of input leaves the line empty, which cancels; " YES " passes.
  std::string answer = trim_lower(line);
  if (answer != "y" && answer != "yes") throw CliError("cancelled", EXIT_ERROR);
}

std::string _text_arg(Console& con, const std::string& value) {
  if (value == "-") return read_all(con.in());
  return value;
}

}  // namespace vantrel::cli
