// Decrypts one age file with the library's streaming Decryptor, for the decryption benchmarks
// (age_bench.sh, memory_bench.sh):
//   age_decrypt_tool IDENTITY_FILE AGE_FILE > PLAINTEXT
// Like `age -d`, each chunk is written once it has authenticated, so memory stays constant.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IDENTITY_FILE AGE_FILE > PLAINTEXT\n", argv[0]);
    return 2;
  }
  std::ifstream key_file(argv[1]);
  std::string identity;
  for (std::string line; std::getline(key_file, line);) {
    if (line.rfind("AGE-SECRET-KEY-", 0) == 0) identity = line;
  }
  int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || identity.empty()) {
    std::fprintf(stderr, "cannot read input: %s\n", std::strerror(errno));
    return 1;
  }
  try {
    vantrel::agecrypt::Decryptor d(
        [fd](char* buf, std::size_t n) -> std::size_t {
          for (;;) {
            ssize_t got = read(fd, buf, n);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error(std::strerror(errno));
            return static_cast<std::size_t>(got);
          }
        },
        identity);
    // Chunks are gathered into writes of a megabyte.
    std::string chunk, out;
    while (d.next(chunk)) {
      out += chunk;
      if (out.size() >= (1u << 20)) {
        if (!write_whole(STDOUT_FILENO, out)) {
          std::perror("write");
          return 1;
        }
        out.clear();
      }
    }
    if (!write_whole(STDOUT_FILENO, out)) {
      std::perror("write");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "age: %s\n", e.what());
    return 1;
  }
  close(fd);
  return 0;
}
