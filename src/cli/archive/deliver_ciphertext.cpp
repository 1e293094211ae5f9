/*
 * Moves the kept ciphertext to its target by a rename or, for a direct target, by a copy that is
 * committed before the kept file is removed, so a copy that throws never reaches the removal.
 */
#include "cli/archive/deliver_ciphertext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/archive/errors.h"
#include "cli/archive/out_file.h"
#include "cli/base/unique_fd.h"

namespace vantrel::cli::archive {

void deliver_ciphertext(KeptFile& kept, const std::string& target) {
  if (!OutFile::direct(target)) {
    if (::rename(kept.name().c_str(), target.c_str()) != 0) throw WriteError(target, errno);
    return;
  }
  OutFile out(target);
  UniqueFd in(::open(kept.name().c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw WriteError("cannot read " + kept.name() + ": " + std::strerror(errno));
  std::string buf(WRITE_BATCH, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    // A signal interrupted the read before any byte came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw WriteError("cannot read " + kept.name() + ": " + std::strerror(errno));
    if (n == 0) break;
    // A read may fill only part of the buffer; what follows the first n bytes is stale.
    out.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  out.commit();
  kept.remove();
}

}  // namespace vantrel::cli::archive
