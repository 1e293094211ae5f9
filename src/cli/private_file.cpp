/*
 * Writes files with mode 0600, either replacing the content of an existing file or declining when
 * one is there. Both entry points open the descriptor and hand it to write_all, which writes, sets
 * the mode and closes.
 */
#include "cli/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/unique_fd.h"

namespace vantrel::cli {

namespace {

constexpr mode_t PRIVATE = 0600;

[[noreturn]] void fail(const char* what, const std::string& path, int err) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(err, std::generic_category()));
}

using Fd = UniqueFd;

void write_all(Fd& fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd.get(), PRIVATE) != 0) fail("cannot set permissions", path, errno);
  // Closed here because a late write error can surface only in close's result.
  if (fd.close() != 0) fail("cannot write", path, errno);
}

}  // namespace

void write_private_file(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE));
  if (fd.get() < 0) fail("cannot open", path, errno);
  // open applies its mode only to a file it creates, so an existing one is narrowed before the
  // bytes go in.
  if (::fchmod(fd.get(), PRIVATE) != 0) fail("cannot set permissions", path, errno);
  write_all(fd, bytes, path);
}

bool create_private_file(const std::string& path, std::string_view bytes) {
  // O_EXCL makes the check and the creation one step: of two racing callers, one gets true.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    fail("cannot create", path, errno);
  }
  write_all(fd, bytes, path);
  return true;
}

}  // namespace vantrel::cli
