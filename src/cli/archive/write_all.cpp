/*
 * Repeats write() until no bytes are left.
 */
#include "cli/archive/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "cli/archive/errors.h"

namespace vantrel::cli::archive {

void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WriteError(path, errno);
    // After 3 of 10 bytes are taken, the next round offers the remaining 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vantrel::cli::archive
