// What one archive open is asked for: the command's options, which the writers of the events
// and of the ciphertext read too. Plain data; the archive command group binds it to the words.
#pragma once

#include <string>

namespace vantrel::cli::archive {

struct OpenOptions {
  std::string meeting;
  std::string approval;
  std::string identity;  // identity file; empty: none
  std::string out;       // output file; empty: none
};

}  // namespace vantrel::cli::archive
