// Decryption of the ciphertext while it arrives, for an archive open given --identity.
//
// What it makes is used only once the answer turns out to be a recipient-mode archive;
// otherwise it is thrown away with the temporary file: destroying it before finish() cancels
// the first pass and leaves --out as it was. It owns the landing, the temporary --out file, its
// writer and the first pass; `a`, `o` and `identity` belong to the caller and outlive it. Used
// by the thread that receives the answer; the first pass runs on threads of its own.
//
// Cleartext reaches --out only once every chunk has authenticated and every line has been
// checked: through the temporary file, written during the first pass and renamed at the end,
// or, for a target that cannot be taken back (standard output, a FIFO), in a second pass.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/archive/event_writer.h"
#include "cli/archive/first_pass.h"
#include "cli/archive/landing.h"
#include "cli/archive/open_options.h"
#include "cli/archive/out_file.h"
#include "cli/archive/plain_chunks.h"
#include "cli/base/command.h"
#include "cli/output/progress.h"

namespace vantrel::cli::archive {

class Decryption {
 public:
  // For the command run `a` with options `o`; `identity` is the identity's text.
  Decryption(Args& a, const OpenOptions& o, std::string_view identity)
      : a_(a), o_(o), identity_(identity) {}

  // The kept file has grown to `size` bytes; the first call starts the first pass.
  // REQUIRES: `kept` names the kept file, which exists.
  void landed(const std::string& kept, std::uint64_t size);

  // Ends the pass over the complete kept file and writes the events. Throws AgeError first,
  // then what else failed (WriteError, compress::ZstdError, json::ParseError), and
  // CiphertextChanged when the kept file changed before the pass that writes.
  // REQUIRES: `kept` is complete; finish() has not been called.
  void finish(const std::string& kept, Progress& progress);

 private:
  void start(const std::string& kept);
  void write_checked(const std::string& kept, Authenticated& seen, Progress& progress);

  Args& a_;
  const OpenOptions& o_;
  std::string_view identity_;
  Landing landing_;
  // Declared before the pass, which writes into them until it ends.
  std::optional<OutFile> out_;
  std::exception_ptr out_failure_;
  std::optional<EventWriter> writer_;
  std::optional<FirstPass> pass_;
};

}  // namespace vantrel::cli::archive
