// The write loop of the files archive open makes: every byte, through short writes and
// interruptions.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::cli::archive {

// Writes all of `bytes` to `fd`. Throws WriteError naming `path` and the reason.
void write_all(int fd, std::string_view bytes, const std::string& path);

}  // namespace vantrel::cli::archive
