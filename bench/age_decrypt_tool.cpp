// Decrypts one age file with the library, for the decryption benchmark (age_bench.sh):
//   age_decrypt_tool IDENTITY_FILE AGE_FILE > PLAINTEXT
// The whole file is in memory and the plaintext is written once it has authenticated, as the
// archive command does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "vantrel/agecrypt/age.h"

namespace {

bool read_whole(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok) out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (ok && done < out.size()) {
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

// The whole file, mapped and read ahead; the mapping lives until the process ends.
bool map_whole(const char* path, std::string_view& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_size > 0) {
    void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                   MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) out = {static_cast<const char*>(p), static_cast<std::size_t>(st.st_size)};
  }
  close(fd);
  return ok;
}

bool write_whole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IDENTITY_FILE AGE_FILE > PLAINTEXT\n", argv[0]);
    return 2;
  }
  std::string identity_file;
  std::string_view file;
  if (!read_whole(argv[1], identity_file) || !map_whole(argv[2], file)) {
    std::fprintf(stderr, "cannot read input: %s\n", std::strerror(errno));
    return 1;
  }
  std::string identity;
  std::istringstream lines(identity_file);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("AGE-SECRET-KEY-", 0) == 0) identity = line;
  }
  try {
    std::string plain = vantrel::agecrypt::decrypt(file, identity);
    if (!write_whole(STDOUT_FILENO, plain)) {
      std::perror("write");
      return 1;
    }
  } catch (const vantrel::agecrypt::AgeError& e) {
    std::fprintf(stderr, "age: %s\n", e.what());
    return 1;
  }
  return 0;
}
