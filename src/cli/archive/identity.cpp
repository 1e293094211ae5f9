#include "cli/archive/identity.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"
#include "cli/base/unique_fd.h"
#include "vantrel/agecrypt/age_error.h"
#include "vantrel/agecrypt/keys.h"
#include "vantrel/crypto/x25519.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::archive {

namespace {

// An identity file is a few lines; beyond this it is not one.
constexpr std::size_t MAX_IDENTITY_FILE = 1u << 20;

std::string identity_prefix() {
  std::string p(agecrypt::IDENTITY_HRP);
  for (char& c : p) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return p;
}

}  // namespace

void read_identity(const std::string& file, Secret& identity) {
  Secret text;
  int err = 0;
  {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      err = errno;
    } else {
      // Read to the end, whatever the file is (a pipe, /dev/stdin have no size), into one
      // buffer of the most that is taken, so no regrowth leaves a copy of the key behind.
      text.text.resize(MAX_IDENTITY_FILE + 1);
      std::size_t used = 0;
      while (used < text.text.size()) {
        ssize_t n = ::read(fd.get(), text.text.data() + used, text.text.size() - used);
        if (n < 0 && errno == EINTR) {
          check_interrupt();  // a pipe that never ends is left with Ctrl-C
          continue;
        }
        if (n < 0) err = errno;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
      }
      text.text.resize(used);
    }
  }
  if (err != 0) throw CliError(file + ": " + std::strerror(err), EXIT_INVALID);
  if (text.text.size() > MAX_IDENTITY_FILE)
    throw CliError(file + ": larger than 1 MiB, not an age identity file", EXIT_INVALID);
  if (!json::valid_utf8(text.text)) throw CliError(file + ": not UTF-8 text", EXIT_INVALID);

  const std::string prefix = identity_prefix();
  std::string_view rest(text.text);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = agecrypt::trim(rest.substr(0, eol));
    if (line.substr(0, prefix.size()) == prefix) {
      identity.text.reserve(line.size());
      identity.text.assign(line);
      try {
        crypto::X25519Key key = agecrypt::parse_identity(identity.text);
        OPENSSL_cleanse(key.data(), key.size());
      } catch (const agecrypt::AgeError& e) {
        throw CliError(file + ": " + e.what(), EXIT_INVALID);
      }
      return;
    }
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  throw CliError(file + ": no " + prefix + " line found", EXIT_INVALID);
}

}  // namespace vantrel::cli::archive
