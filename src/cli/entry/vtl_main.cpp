// The vtl executable: the process's console and Ctrl-C handling, then vtl_main.
#include <string>
#include <vector>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/vtl/vtl.h"

int main(int argc, char** argv) {
  vantrel::cli::Console& con = vantrel::cli::Console::process();
  vantrel::cli::install_interrupt_handler();
  return vantrel::cli::vtl::vtl_main(con, std::vector<std::string>(argv + 1, argv + argc));
}
