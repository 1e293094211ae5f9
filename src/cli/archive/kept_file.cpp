/*
 * Creates the ciphertext file on first use and appends to it. A non-empty name_ marks it as
 * created, so create() does its work once, and complete() or remove() then ends the descriptor.
 */
#include "cli/archive/kept_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/archive/errors.h"
#include "cli/archive/write_all.h"
#include "cli/base/cli_error.h"

namespace vantrel::cli::archive {

namespace {

constexpr int MAX_KEPT_NUMBER = 999;

}  // namespace

void KeptFile::write(std::string_view bytes) {
  create();
  write_all(fd_->get(), bytes, name_);
  size_ += bytes.size();
}

const std::string& KeptFile::complete() {
  create();
  // Empty on a repeated call, which then just returns the name.
  if (fd_) {
    int rc = fd_->close();
    fd_.reset();
    if (rc != 0) throw WriteError(name_, errno);
  }
  return name_;
}

void KeptFile::remove() {
  fd_.reset();
  if (!name_.empty()) ::unlink(name_.c_str());
  name_.clear();
}

void KeptFile::create() {
  if (!name_.empty()) return;
  try {
    if (create_under(stem_)) return;
  } catch (const WriteError&) {
    // With equal stems a second try would meet the same refusal.
    if (fallback_ == stem_) throw;
    if (create_under(fallback_)) return;
  }
  throw CliError("could not find a free file name to keep the age ciphertext", EXIT_ERROR);
}

// False when all its names are taken.
bool KeptFile::create_under(const std::string& stem) {
  for (int n = 0; n <= MAX_KEPT_NUMBER; ++n) {
    std::string name = n == 0 ? stem + ".age" : stem + "." + std::to_string(n) + ".age";
    // O_EXCL makes testing and taking a name one step: if x.age exists, x.1.age is tried next.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.emplace(fd);
      name_ = name;
      return true;
    }
    if (errno != EEXIST) throw WriteError(name, errno);
  }
  return false;
}

}  // namespace vantrel::cli::archive
