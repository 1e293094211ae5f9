// The orva executable: the process's console and Ctrl-C handling, then main_entry.
#include <string>
#include <vector>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/entry/debug_trace.h"
#include "cli/entry/main_entry.h"

int main(int argc, char** argv) {
  vantrel::cli::Console& con = vantrel::cli::Console::process();
  vantrel::cli::install_interrupt_handler();
  vantrel::cli::install_debug_terminate();
  return vantrel::cli::main_entry(con, std::vector<std::string>(argv + 1, argv + argc));
}
