// The first pass over the kept file, run on a thread of its own while the answer still arrives.
//
// Every chunk is decrypted and authenticated as it lands (its tag kept for a second pass),
// decompressed, and every line checked;
// for an --out written through a temporary file the events are written there too (through
// `on_block`), since that file only becomes the target once everything has passed. After a
// failure of the events the chunks are still authenticated to the end, so a file that does not
// decrypt is reported as such first.
//
// The thread starts in the constructor and reads as far as `landing` allows. The destructor
// cancels the landing and joins the thread, so a pass not waited for ends at its next read of
// the file. The path is copied; `identity` and `landing` belong to the owner and outlive the
// pass. `on_block` runs on the delivery thread of the pass's EventReader. wait() and the checks
// are the owner's.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

#include "cli/archive/event_block.h"
#include "cli/archive/event_reader.h"
#include "cli/archive/landing.h"
#include "cli/archive/plain_chunks.h"

namespace vantrel::cli::archive {

class FirstPass {
 public:
  // Starts the pass over `path`, decrypted with `identity`, the events formatted in `form` and
  // handed to `on_block`.
  FirstPass(std::string path, std::string_view identity, Landing& landing, EventForm form,
            EventReader::OnBlock on_block);
  ~FirstPass();
  FirstPass(const FirstPass&) = delete;
  FirstPass& operator=(const FirstPass&) = delete;

  // The plaintext decrypted so far; from any thread.
  std::uint64_t plaintext_bytes() const { return plain_; }
  // Waits for the pass to end, calling `waiting` now and then.
  void wait(const std::function<void()>& waiting);
  // Throws AgeError when the file did not decrypt.
  // REQUIRES: wait() has returned.
  void check_decrypted() const;
  // Throws what else failed: compress::ZstdError, json::ParseError, WriteError, an exception of
  // `on_block`.
  // REQUIRES: wait() has returned.
  void check_events() const;
  // What the pass authenticated, for a second pass to expect.
  // REQUIRES: wait() has returned and check_decrypted() did not throw.
  const Authenticated& authenticated() const { return seen_; }

 private:
  void run();

  std::string path_;
  std::string_view identity_;
  Landing& landing_;
  EventForm form_;
  EventReader::OnBlock on_block_;
  std::atomic<std::uint64_t> plain_{0};
  Authenticated seen_;
  std::exception_ptr age_failure_;
  std::exception_ptr failure_;
  std::binary_semaphore done_{0};
  std::thread thread_;
};

}  // namespace vantrel::cli::archive
