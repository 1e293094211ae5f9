// Encrypts standard input to one recipient with the library's streaming Encryptor, for the
// benchmarks (memory_bench.sh), which also check that `age -d` opens what it writes:
//   age_encrypt_tool RECIPIENT < PLAINTEXT > AGE_FILE
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "vantrel/agecrypt/age.h"

namespace {

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECIPIENT < PLAINTEXT > AGE_FILE\n", argv[0]);
    return 2;
  }
  try {
    // Sealed chunks are gathered into writes of a megabyte.
    std::string out;
    bool ok = true;
    auto flush = [&] {
      ok = ok && write_whole(STDOUT_FILENO, out);
      out.clear();
    };
    vantrel::agecrypt::Encryptor e({argv[1]}, [&](std::string_view bytes) {
      out.append(bytes);
      if (out.size() >= (1u << 20)) flush();
    });
    std::string buf(1u << 20, '\0');
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::perror("read");
        return 1;
      }
      if (n == 0) break;
      e.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    e.finish();
    flush();
    if (!ok) {
      std::perror("write");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "age: %s\n", e.what());
    return 1;
  }
  return 0;
}
