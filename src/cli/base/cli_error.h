// The failure type of the whole command line, and the exit statuses.
//
// A command raises CliError for a failure the user can act on; main_entry prints it once as
// "orva: error: {message}" and exits with its code (1 to 4; anything else exits 1). 5 is only
// ever returned by a command, never raised.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
  // `outside`: the parts of `message` that came from outside this program (server text, a
  // transport's words, echoed input). A short secret is masked only in them when the message is
  // shown, never in this program's own wording around them.
  CliError(const std::string& message, int code, std::vector<std::string> outside)
      : std::runtime_error(message),
        code_(code),
        outside_(std::make_shared<const std::vector<std::string>>(std::move(outside))) {}
  int code() const noexcept { return code_; }
  // The parts of the message from outside; empty when it is all this program's own words.
  const std::vector<std::string>& outside() const noexcept {
    static const std::vector<std::string> none;
    return outside_ ? *outside_ : none;
  }

 private:
  int code_;
  std::shared_ptr<const std::vector<std::string>> outside_;  // shared: copies never throw
};

}  // namespace vantrel::cli
