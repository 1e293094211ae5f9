// The example command lines shown at the end of the help of the commands people reach for
// first. Kept in one table so that they are read, and kept true, together.
#pragma once

#include "cli/base/command.h"

namespace vantrel::cli {

// Attaches the examples to the commands of `tree` that exist (a command this build lacks is
// skipped). Called once, after every group has registered.
void add_examples(Tree& tree);

}  // namespace vantrel::cli
