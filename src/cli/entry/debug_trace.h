// The process's last word on a failure nothing caught (main_entry leaves unexpected failures
// uncaught when ORVA_DEBUG is set): the failure's type and message and the call trace from
// where it was thrown, on stderr, then exit status 1.
#pragma once

namespace vantrel::cli {

// Installs the handler as std::terminate's. Called by the real entry only.
void install_debug_terminate();

}  // namespace vantrel::cli
