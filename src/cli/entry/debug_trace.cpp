/*
 * Sets a std::terminate handler that prints the pending exception's type and message, then the
 * call stack, and ends the process with status 1.
 */
#include "cli/entry/debug_trace.h"

#include <cstdio>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include "cli/client/failure_kind.h"

namespace vantrel::cli {
namespace {

[[noreturn]] void on_terminate() {
  // Null when terminate was called with no exception in flight; the type is then printed as
  // "failure".
  const std::type_info* t = abi::__cxa_current_exception_type();
  std::string what = "no message";
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  std::fprintf(stderr, "orva: uncaught %s: %s\ncall trace:\n",
               t != nullptr ? short_type_name(t->name()).c_str() : "failure", what.c_str());
  // backtrace_symbols_fd writes straight to descriptor 2, so text held by stdio has to go out
  // first.
  std::fflush(stderr);
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, 2);
  ::_exit(1);
}

}  // namespace

void install_debug_terminate() { std::set_terminate(on_terminate); }

}  // namespace vantrel::cli
