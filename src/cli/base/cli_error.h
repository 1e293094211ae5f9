// The failure type of the whole command line, and the exit statuses.
//
// A command raises CliError for a failure the user can act on; main_entry prints it once as
// "orva: error: {message}" and exits with its code (1 to 4; anything else exits 1). 5 is only
// ever returned by a command, never raised.
#pragma once

#include <stdexcept>
#include <string>

namespace vantrel::cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;      // any other failure; a group without a subcommand
constexpr int EXIT_INVALID = 2;    // a usage error, or a request found invalid
constexpr int EXIT_AUTH = 3;       // no credential, a credential refused, a permission missing
constexpr int EXIT_NOT_FOUND = 4;  // the thing named does not exist
constexpr int EXIT_PENDING = 5;    // pending, declined, refused or blocked (returned only)
constexpr int EXIT_INTERRUPTED = 130;

class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message, int code = EXIT_ERROR)
      : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace vantrel::cli
