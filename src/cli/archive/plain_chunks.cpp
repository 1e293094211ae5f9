#include "cli/archive/plain_chunks.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/archive/errors.h"
#include "cli/archive/secret.h"
#include "cli/base/unique_fd.h"
#include "vantrel/agecrypt/age.h"

namespace vantrel::cli::archive {

void each_plain_chunk(const std::string& path, std::string_view identity,
                      const std::function<void(std::string_view)>& fn,
                      const std::function<std::uint64_t(std::uint64_t)>& available) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw WriteError("cannot read " + path + ": " + std::strerror(errno));
  std::uint64_t pos = 0;
  agecrypt::Decryptor decryptor(
      [&](char* buf, std::size_t n) -> std::size_t {
        if (available) {
          std::uint64_t there = available(pos);
          if (there == 0) return 0;
          n = static_cast<std::size_t>(std::min<std::uint64_t>(n, there));
        }
        for (;;) {
          ssize_t got = ::pread(fd.get(), buf, n, static_cast<off_t>(pos));
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) throw WriteError("cannot read " + path + ": " + std::strerror(errno));
          pos += static_cast<std::uint64_t>(got);
          return static_cast<std::size_t>(got);
        }
      },
      identity);
  Secret chunk;
  while (decryptor.next(chunk.text)) fn(chunk.text);
}

}  // namespace vantrel::cli::archive
