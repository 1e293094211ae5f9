// Ctrl-C, cooperatively.
//
// main_entry installs a SIGINT handler that only sets a flag. Blocking work checks the flag at
// its own waits (HTTP transfers through their progress callback, polling loops between sleeps,
// prompts) and either handles it (a chat stops watching a run) or throws Interrupted, which
// main_entry turns into "orva: interrupted" and exit status 130. Terminal modes and temporary
// files are restored by RAII on the way out. A second Ctrl-C while the first is still pending
// (nothing checked it) ends the process at once with "orva: interrupted" and status 130.
#pragma once

#include <chrono>
#include <exception>

namespace vantrel::cli {

class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// Whether Ctrl-C was pressed since the last clear_interrupt().
bool interrupt_pending() noexcept;
void clear_interrupt() noexcept;
// Throws Interrupted when one is pending (and clears it).
void check_interrupt();
// Sleeps up to `d`, waking early on Ctrl-C; throws Interrupted then.
void interruptible_sleep(std::chrono::milliseconds d);
// Waits until `fd` can be read (data, end of file, or an error to report), waking on Ctrl-C;
// throws Interrupted then. A Ctrl-C can arrive only inside the wait, so none is missed between
// a check and a read that would block.
void wait_readable(int fd);
// As wait_readable(), for at most `limit`: false when it passed first.
bool wait_readable_for(int fd, std::chrono::milliseconds limit);
// Installs the SIGINT handler (idempotent). Called by the real entry only.
void install_interrupt_handler();
// For tests: behaves as if Ctrl-C had been pressed.
void raise_interrupt() noexcept;

}  // namespace vantrel::cli
