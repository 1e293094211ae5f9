// Output files replaced whole: the bytes go to a temporary file beside the target, which is
// renamed over it once complete, so that a reader, a failed write or Ctrl-C never leaves a
// part of a file behind (the temporary file is removed on every failure path).
//
// Not a lock: writers that must not interleave (the configuration store) hold their own lock
// around reading, changing and replacing.
//
// Failures of the file system throw std::filesystem::filesystem_error naming the path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel::cli {

// Whether the bytes are flushed to the disk before the rename.
enum class Flush {
  None,    // the rename only: readers never see a part, a crash of the machine may
  ToDisk,  // fsync first: after a crash the file is the old one or the whole new one
};

// How replace_file writes.
struct ReplaceOptions {
  // The new file's permissions; nullopt for those a new file gets under the process's umask
  // (0666 masked).
  std::optional<mode_t> mode;
  Flush flush = Flush::None;
};

// The temporary file's name is the target's with this many bytes more (".{name}.XXXXXX").
inline constexpr std::size_t TEMPORARY_NAME_EXTRA = 8;

// Writes `bytes` to `target` atomically. The directory must exist.
void replace_file(const std::filesystem::path& target, std::string_view bytes,
                  const ReplaceOptions& options = {});

// Writes all of `bytes` to `fd`, through short writes and interruptions; throws
// filesystem_error "cannot write" naming `path`.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

}  // namespace vantrel::cli
