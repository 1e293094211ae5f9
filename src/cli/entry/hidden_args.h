// Secret option values taken out of the process's own argument list.
//
// Whoever can list processes reads /proc/PID/cmdline for as long as a process runs. Once the
// words are copied out of argv, the values of --token and --password (as the next word or after
// "=") are overwritten in place, so that a listing shows "***" where they stood. Words after
// "--" belong to a child and are left alone.
#pragma once

namespace vantrel::cli {

// Overwrites the secret option values among argv[1..argc) in place ("***", then NULs; a value
// shorter than three characters as that many "*").
void hide_secret_args(int argc, char** argv);

}  // namespace vantrel::cli
