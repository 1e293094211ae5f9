// The ciphertext of one archive open, kept on disk as it arrives.
//
// The file takes the first free name of the keeping rule: stem.age, then stem.1.age up to
// stem.999.age. It is created (exclusively, 0600, never over an existing file) when its first
// bytes arrive and written as they arrive. When the first stem's place refuses a file (beside
// --out: a directory that does not exist or cannot be written, /dev/full), the fallback stem
// (the meeting's own, in the working directory) is tried, so the ciphertext is still kept; when
// the first stem's names are all taken, it is not.
//
// The object owns the descriptor, not the file: the file stays when the object goes, unless
// remove() was called. Used by one thread; another may read the file it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/base/unique_fd.h"

namespace vantrel::cli::archive {

class KeptFile {
 public:
  // Names from `stem`, or from `fallback` when none can be made there. Creates nothing yet.
  KeptFile(std::string stem, std::string fallback)
      : stem_(std::move(stem)), fallback_(std::move(fallback)) {}
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // Whether the file has been created (and not removed).
  bool exists() const { return !name_.empty(); }
  // The file's name; empty until it is created.
  const std::string& name() const { return name_; }
  // The bytes written so far.
  std::uint64_t size() const { return size_; }

  // Appends `bytes`, creating the file first if need be. Throws WriteError, or CliError when
  // every name of the stem is taken.
  // REQUIRES: complete() has not been called.
  void write(std::string_view bytes);
  // Creates the file when nothing came, closes it and returns its name. Throws as write() does,
  // and WriteError when the close reports a late write error.
  const std::string& complete();
  // Closes and deletes the file, if there is one: nothing is kept.
  void remove();

 private:
  void create();
  bool create_under(const std::string& stem);

  std::string stem_;
  std::string fallback_;
  std::string name_;
  std::uint64_t size_ = 0;
  std::optional<UniqueFd> fd_;
};

}  // namespace vantrel::cli::archive
