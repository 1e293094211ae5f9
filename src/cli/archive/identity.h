// The age identity of archive open's --identity file, read and decoded in full before anything
// is sent: sending spends the single-use approval, so a bad file must fail before it.
#pragma once

#include <string>

#include "cli/archive/secret.h"

namespace vantrel::cli::archive {

// Sets `identity` to the first line of `file` that starts with the identity prefix (the age
// identity's human-readable part in capitals), trimmed, once it decodes as an X25519 key. The
// file is read to its end, whatever it is (a pipe too), up to 1 MiB. Throws CliError
// (EXIT_INVALID) naming the file: it cannot be read, is larger than 1 MiB, is not UTF-8, has no
// such line, or its line does not decode.
void read_identity(const std::string& file, Secret& identity);

}  // namespace vantrel::cli::archive
