// Runs a program as a child process, the way tests drive other tools (age, the built binaries).
//
// The child's stdin is /dev/null; its stdout and stderr are captured through temporary files,
// so output of any size cannot block it. Blocking; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal number that ended the child
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH) with `argv`, in this process's environment or, when `env`
// is given, in exactly those "NAME=value" entries. Throws std::runtime_error when it cannot
// start.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& env = std::nullopt);

// As run_process, with `input` written to the child's stdin (through a temporary file).
ProcessResult run_process_with_input(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, const std::string& input);

}  // namespace vantrel::testing
