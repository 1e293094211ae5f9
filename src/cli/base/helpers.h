// Small helpers every command shares.
#pragma once

#include <string>

#include "cli/base/command.h"

namespace vantrel::cli {

// The output format of this run: -o/--output, else ORVA_OUTPUT when non-empty, else "table".
std::string _fmt(const Args& args);
// A secret, never from an argument: all of stdin (trailing CR/LF removed) when `from_stdin` or
// stdin is not a terminal, else a hidden prompt. Throws CliError "no value given" (2) if empty.
std::string _read_secret(Console& con, const std::string& prompt, bool from_stdin = false);
// Asks "{what}? [y/N] " unless --yes was given or stdin is not a terminal; anything but y/yes
// throws CliError "cancelled" (1).
void _confirm(Args& args, const std::string& what);
// "-" reads all of stdin unchanged; any other value is the text itself.
std::string _text_arg(Console& con, const std::string& value);

}  // namespace vantrel::cli
