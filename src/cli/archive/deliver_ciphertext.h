// The kept ciphertext given to --out, for an archive open without --identity.
#pragma once

#include <string>

#include "cli/archive/kept_file.h"

namespace vantrel::cli::archive {

// Renames the kept file to `target`, or, for a target that is not a regular file (OutFile's
// direct targets), copies it there and removes it. Throws WriteError.
// REQUIRES: `kept` is complete.
void deliver_ciphertext(KeptFile& kept, const std::string& target);

}  // namespace vantrel::cli::archive
