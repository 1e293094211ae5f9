#include "cli/store/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vantrel::cli {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// The temporary file: closed and removed unless committed.
class Temporary {
 public:
  explicit Temporary(const fs::path& target) {
    fs::path dir = target.parent_path();
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) fail("cannot create a temporary file in", dir.empty() ? "." : dir, errno);
    path_ = tmpl;
  }
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // close()'s result, so that a write the kernel reports late is seen.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void commit() { committed_ = true; }

 private:
  int fd_ = -1;
  fs::path path_;
  bool committed_ = false;
};

mode_t new_file_mode() {
  // The umask can only be read by setting it; this process sets it nowhere else.
  mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
  // The handler makes the temporary file's removal run even when nothing above catches the
  // failure (ORVA_DEBUG leaves unexpected failures uncaught, and then nothing unwinds).
  try {
    Temporary tmp(target);
    if (::fchmod(tmp.fd(), options.mode ? *options.mode : new_file_mode()) != 0)
      fail("cannot set the mode of", tmp.path(), errno);
    write_all(tmp.fd(), bytes, tmp.path());
    if (options.flush == Flush::ToDisk && ::fsync(tmp.fd()) != 0)
      fail("cannot write", tmp.path(), errno);
    if (!tmp.close()) fail("cannot write", tmp.path(), errno);
    if (::rename(tmp.path().c_str(), target.c_str()) != 0) fail("cannot replace", target, errno);
    tmp.commit();
  } catch (...) {
    throw;
  }
}

}  // namespace vantrel::cli
