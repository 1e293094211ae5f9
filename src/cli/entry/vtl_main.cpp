// The vtl executable: the process's console and Ctrl-C handling, the secret option values
// taken out of the process listing, then vtl_main.
#include <string>
#include <vector>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/entry/hidden_args.h"
#include "cli/vtl/vtl.h"

int main(int argc, char** argv) {
  vantrel::cli::Console& con = vantrel::cli::Console::process();
  vantrel::cli::install_interrupt_handler();
  std::vector<std::string> words(argv + 1, argv + argc);
  vantrel::cli::hide_secret_args(argc, argv);
  return vantrel::cli::vtl::vtl_main(con, words);
}
