// The orva executable: the process's console and Ctrl-C handling, the secret option values
// taken out of the process listing, then main_entry.
#include <string>
#include <utility>
#include <vector>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/entry/debug_trace.h"
#include "cli/entry/hidden_args.h"
#include "cli/entry/main_entry.h"

int main(int argc, char** argv) {
  vantrel::cli::Console& con = vantrel::cli::Console::process();
  vantrel::cli::install_interrupt_handler();
  vantrel::cli::install_debug_terminate();
  std::vector<std::string> words(argv + 1, argv + argc);
  vantrel::cli::hide_secret_args(argc, argv);
  return vantrel::cli::main_entry(con, std::move(words));
}
