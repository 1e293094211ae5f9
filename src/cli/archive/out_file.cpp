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

void OutFile::write(std::string_view bytes) { write_all(fd_->get(), bytes, path_); }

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
