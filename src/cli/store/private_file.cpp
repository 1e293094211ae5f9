#include "cli/store/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/base/unique_fd.h"
#include "cli/store/atomic_file.h"

namespace vantrel::cli {

namespace {

constexpr mode_t PRIVATE = 0600;

[[noreturn]] void fail(const char* what, const std::string& path, int err) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(err, std::generic_category()));
}

using Fd = UniqueFd;

// Writes `bytes` to the open file and narrows it to 0600 (again: an existing file may have
// been wider), then closes it so that a late write failure is seen.
void fill(Fd& fd, std::string_view bytes, const std::string& path) {
  write_all(fd.get(), bytes, path);
  if (::fchmod(fd.get(), PRIVATE) != 0) fail("cannot set permissions", path, errno);
  if (fd.close() != 0) fail("cannot write", path, errno);
}

}  // namespace

void write_private_file(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE));
  if (fd.get() < 0) fail("cannot open", path, errno);
  if (::fchmod(fd.get(), PRIVATE) != 0) fail("cannot set permissions", path, errno);
  fill(fd, bytes, path);
}

bool create_private_file(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    fail("cannot create", path, errno);
  }
  fill(fd, bytes, path);
  return true;
}

}  // namespace vantrel::cli
