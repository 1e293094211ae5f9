// Where the bytes of --out go, written so that a failure leaves the target as it was.
//
// A regular file, or a path with nothing there yet, is written through a temporary file (0600,
// ".NAME.orva-XXXXXX") in the same directory, renamed over the target only at commit(); the
// temporary file goes with the object when commit() was not reached. Any other target (a FIFO,
// /dev/stdout, a symbolic link, which is not itself a regular file) is written directly: what
// was written to it stays. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/base/unique_fd.h"

namespace vantrel::cli::archive {

// The bytes gathered before a write: the events of a sealed archive, the copy of a kept file.
inline constexpr std::size_t WRITE_BATCH = 1u << 16;

class OutFile {
 public:
  // Whether `path` is a target written directly: something is there and it is not a regular
  // file.
  static bool direct(const std::string& path);

  // Opens the temporary file, or the direct target (created 0600 if need be, truncated).
  // Throws WriteError.
  explicit OutFile(std::string path);
  // Closes, and deletes the temporary file unless it was committed.
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Throws WriteError.
  // REQUIRES: commit() has not been called.
  void write(std::string_view bytes);
  // Closes the file and renames the temporary file over the target. Throws WriteError.
  // REQUIRES: commit() has not been called.
  void commit();

 private:
  // Bytes of the temporary file written out (started) at a time.
  static constexpr std::uint64_t WRITE_OUT = std::uint64_t{8} << 20;

  std::string path_;
  std::string temp_;
  std::optional<UniqueFd> fd_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // the bytes whose writing out has begun
};

}  // namespace vantrel::cli::archive
