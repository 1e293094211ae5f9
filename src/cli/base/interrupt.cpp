#include "cli/base/interrupt.h"

#include <atomic>
#include <cerrno>

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace vantrel::cli {
namespace {

std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A second Ctrl-C while the first is still unhandled means the work is not checking: end the
// process at once rather than leave the user stuck.
extern "C" void on_sigint(int) {
  if (pending.exchange(true)) {
    constexpr char msg[] = "orva: interrupted\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    ::_exit(130);
  }
}

// Between checks a sleep lasts at most this long, so a signal delivered to another thread
// (which does not interrupt this one's nanosleep) is still noticed promptly.
constexpr long SLICE_NS = 50'000'000;

}  // namespace

bool interrupt_pending() noexcept { return pending.load(); }

void clear_interrupt() noexcept { pending.store(false); }

void check_interrupt() {
  if (pending.exchange(false)) throw Interrupted();
}

void interruptible_sleep(std::chrono::milliseconds d) {
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  while (left > 0) {
    check_interrupt();
    long slice = left < SLICE_NS ? static_cast<long>(left) : SLICE_NS;
    timespec ts{0, slice};
    timespec rest{0, 0};
    if (::nanosleep(&ts, &rest) == -1 && errno == EINTR) {
      left -= slice - rest.tv_nsec;
    } else {
      left -= slice;
    }
  }
  check_interrupt();
}

bool wait_readable_for(int fd, std::chrono::milliseconds limit) {
  sigset_t block, waiting;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &block, &waiting);
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  bool ready = false;
  while (left > 0 && !interrupt_pending()) {
    pollfd p{fd, POLLIN, 0};
    // SIGINT is let in only during the wait, which it then ends; the slice bounds the wait
    // when the signal went to another thread.
    const long slice = left < SLICE_NS ? static_cast<long>(left) : SLICE_NS;
    const timespec ts{0, slice};
    const int n = ::ppoll(&p, 1, &ts, &waiting);
    if (n > 0 || (n < 0 && errno != EINTR)) {
      ready = true;
      break;
    }
    if (n == 0) left -= slice;
  }
  ::pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
  check_interrupt();
  return ready;
}

void wait_readable(int fd) {
  while (!wait_readable_for(fd, std::chrono::hours(1))) {
  }
}

void install_interrupt_handler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR so its caller can check
  ::sigaction(SIGINT, &sa, nullptr);
  installed = true;
}

void raise_interrupt() noexcept { pending.store(true); }

}  // namespace vantrel::cli
