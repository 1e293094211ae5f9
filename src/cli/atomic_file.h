// Output files replaced whole: the bytes go to a temporary file beside the target, which is
// renamed over it once complete, so that a reader, a failed write or Ctrl-C never leaves a
// part of a file behind (the temporary file is removed on every failure path).
//
// Failures of the file system throw std::filesystem::filesystem_error naming the path.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantrel::cli {

// Writes `bytes` to `target` atomically, with the permissions a new file gets under the
// process's umask (0666 masked). The directory must exist.
void replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vantrel::cli
