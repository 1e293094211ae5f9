// Files only their owner may read: written whole, with permission 0600 whatever the umask.
//
// Failures of the file system throw std::filesystem::filesystem_error naming the path.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::cli {

// Writes `bytes` to `path`: created when missing, truncated when present, and narrowed to 0600
// before anything is written (and again after), so a file that existed with wider permissions
// never holds the new content readable by others.
void write_private_file(const std::string& path, std::string_view bytes);

// Creates `path` with 0600 only when nothing exists there (a dangling link counts as something)
// and writes `bytes`. False when the name is taken; the existing file is left untouched.
[[nodiscard]] bool create_private_file(const std::string& path, std::string_view bytes);

}  // namespace vantrel::cli
