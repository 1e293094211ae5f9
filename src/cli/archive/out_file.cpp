#include "cli/archive/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "cli/archive/errors.h"
#include "cli/archive/write_all.h"

namespace vantrel::cli::archive {

bool OutFile::direct(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

OutFile::OutFile(std::string path) : path_(std::move(path)) {
  if (!direct(path_)) {
    std::filesystem::path p(path_);
    std::string tmpl = (p.parent_path() / ("." + p.filename().string() + ".orva-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());  // 0600 from the start
    if (fd < 0) throw WriteError(path_, errno);
    fd_.emplace(fd);
    temp_ = tmpl;
  } else {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw WriteError(path_, errno);
    fd_.emplace(fd);
  }
}

OutFile::~OutFile() {
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutFile::write(std::string_view bytes) {
  write_all(fd_->get(), bytes, path_);
  written_ += bytes.size();
#ifdef SYNC_FILE_RANGE_WRITE
  // A file renamed over another has its data written out at the rename (the file system's
  // guard for replaced files), all at once and while the command waits; written out as it
  // goes, the rename finds next to nothing left. A failure here only leaves it to the rename.
  if (!temp_.empty() && written_ - started_ >= WRITE_OUT) {
    (void)::sync_file_range(fd_->get(), static_cast<off_t>(started_),
                            static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
#endif
}

void OutFile::commit() {
  if (!temp_.empty() && ::fchmod(fd_->get(), 0600) != 0) throw WriteError(path_, errno);
  int rc = fd_->close();
  fd_.reset();
  if (rc != 0) throw WriteError(path_, errno);
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), path_.c_str()) != 0) throw WriteError(path_, errno);
    temp_.clear();
  }
}

}  // namespace vantrel::cli::archive
