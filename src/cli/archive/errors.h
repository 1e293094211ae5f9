// The failures of archive open's machinery other than CliError: an answer from the instance that
// is not what it should be, and a file that cannot be written or read. Each carries its whole
// message in what(); the command adds where the ciphertext was kept, when it was.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace vantrel::cli::archive {

// A malformed answer from the instance: ends the command through the catch-all.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file the events or the ciphertext could not be written to; what() names it and why.
class WriteError : public std::runtime_error {
 public:
  // "cannot write {path}: {the text of err}".
  WriteError(const std::string& path, int err)
      : std::runtime_error("cannot write " + path + ": " + std::strerror(err)) {}
  // `message` as it is: a file that cannot be read, standard output that cannot be written.
  explicit WriteError(const std::string& message) : std::runtime_error(message) {}
};

// The kept ciphertext no longer holds what a first pass authenticated: something changed it in
// between. Nothing of the changed part has been written.
class CiphertextChanged : public std::runtime_error {
 public:
  CiphertextChanged() : std::runtime_error("the age ciphertext changed after it was checked") {}
};

}  // namespace vantrel::cli::archive
