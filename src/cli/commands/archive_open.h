// orva archive open: spends an approved four-eyes request and writes the meeting's events.
//
// Once the request is sent the approval is spent, so nothing after it may lose the archive: a
// recipient-mode answer is streamed straight into a kept-ciphertext file (0600, never over an
// existing file), which is decrypted from there in passes, never held whole: every chunk is
// authenticated first, then every line is decompressed and checked, and only then does cleartext
// reach the target (a file through a temporary file renamed over it; standard output in a last
// pass). The kept file is removed once everything succeeded, and named in every error after.
#pragma once

#include <string>

#include "cli/archive/open_options.h"
#include "cli/base/command.h"

namespace vantrel::cli {

// The meeting, the approval, --identity and --out; the archive's writers read them too.
using ArchiveOpenOptions = archive::OpenOptions;

int cmd_archive_open(Args& a, const ArchiveOpenOptions& o);

// The stem of kept-ciphertext names for a meeting id: every character other than A-Z, a-z,
// 0-9, ".", "_" and "-" as one "_" ("archive" when that leaves nothing).
[[nodiscard]] std::string kept_stem(const std::string& meeting);

}  // namespace vantrel::cli
