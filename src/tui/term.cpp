/*
 * Puts a terminal into raw mode with the alternate screen, and makes sure it is put back on
 * stop(), at exit or on a fatal signal. Handlers can't reach an object, so what they need lives in
 * the global g_active, which limits the process to one started terminal. Its on flag decides who
 * restores: the first caller of restore_now() clears it and later calls do nothing. Resizes travel
 * from the signal handler to take_resize() through a pipe.
 */
#include "tui/term.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantrel::tui {
namespace {

// Modes entered, and the sequence that leaves them (in reverse order).
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
constexpr char ENTER_MOUSE[] = "\x1b[?1000h\x1b[?1006h";
// Push the disambiguating keyboard mode, then ask which mode the terminal is in: only a terminal
// that knows the protocol answers (CSI ? flags u).
constexpr char ENTER_KEYS[] = "\x1b[>1u\x1b[?u";
// A single constant covering the optional modes too, so a signal handler has nothing to build.
constexpr char LEAVE[] = "\x1b[<u\x1b[?1006l\x1b[?1000l\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?1049l";

constexpr int RESTORE_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                   SIGBUS,  SIGFPE, SIGILL, SIGABRT};
constexpr int SIGNAL_COUNT = sizeof(RESTORE_SIGNALS) / sizeof(RESTORE_SIGNALS[0]);

// What a signal handler needs, set before the handlers are installed. Only async-signal-safe
// calls touch it from a handler.
struct Active {
  volatile sig_atomic_t on = 0;
  int in_fd = -1, out_fd = -1;
  termios saved{};
  // Made at the first start() and kept across later stops and starts.
  int pipe[2] = {-1, -1};
  struct sigaction old[SIGNAL_COUNT] = {};
  struct sigaction old_winch = {};
};
Active g_active;
bool g_atexit_installed = false;

// Continues after partial writes and interruptions. On a full non-blocking descriptor it waits up
// to a second for room; on a timeout or another error the remaining bytes are dropped silently.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, 1000) > 0) continue;
      }
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Async-signal-safe: leaves the modes and puts the saved termios back.
void restore_now() {
  if (!g_active.on) return;
  // Cleared before the work, so a signal arriving during the restore doesn't start it again.
  g_active.on = 0;
  write_all(g_active.out_fd, LEAVE, sizeof LEAVE - 1);
  ::tcsetattr(g_active.in_fd, TCSAFLUSH, &g_active.saved);
}

// The signal is blocked while its handler runs, so the raise at the end stays pending and takes
// its default action once the handler returns.
void on_fatal(int sig) {
  int saved = errno;
  restore_now();
  // Default action again, then the same signal: the process ends as it would have.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved;
  ::raise(sig);
}

void on_winch(int) {
  int saved = errno;
  if (g_active.pipe[1] >= 0) {
    char b = 1;
    // The pipe is non-blocking, so the handler can't hang. If it is full, the lost byte doesn't
    // matter, because the ones waiting already report a resize.
    [[maybe_unused]] ssize_t r = ::write(g_active.pipe[1], &b, 1);
  }
  // The interrupted code may be about to read errno, so the write must not change it.
  errno = saved;
}

void at_exit() { restore_now(); }

}  // namespace

PosixTerminal::PosixTerminal(int in_fd, int out_fd, PosixTerminalOptions options)
    : in_fd_(in_fd), out_fd_(out_fd), options_(options) {
  const char* ct = std::getenv("COLORTERM");
  mode_ = color_mode_from(ct ? ct : "");
}

PosixTerminal::~PosixTerminal() { stop(); }

void PosixTerminal::start() {
  if (started_) return;
  if (g_active.on) throw std::runtime_error("another terminal is already started");
  // The settings are read before anything is changed, so a descriptor that is no terminal fails
  // without side effects.
  termios saved{};
  if (::tcgetattr(in_fd_, &saved) != 0)
    throw std::runtime_error(std::string("not a terminal: ") + std::strerror(errno));
  if (g_active.pipe[0] < 0) {
    if (::pipe(g_active.pipe) != 0) throw std::runtime_error("cannot make the resize pipe");
    for (int fd : g_active.pipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // These must be filled in before on is set, since a handler uses them as soon as it sees the
  // flag.
  g_active.in_fd = in_fd_;
  g_active.out_fd = out_fd_;
  g_active.saved = saved;

  termios raw = saved;
  // With ICRNL off Enter arrives as a carriage return, and with ISIG off Ctrl-C arrives as byte 3
  // instead of raising SIGINT. With OPOST off a line feed no longer returns to column 0.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // VMIN and VTIME of 0 make read() return at once, with 0 when no input waits.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;

  // Handlers first, so that a signal arriving from here on restores.
  g_active.on = 1;
  struct sigaction sa = {};
  sa.sa_handler = on_fatal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < SIGNAL_COUNT; ++i) ::sigaction(RESTORE_SIGNALS[i], &sa, &g_active.old[i]);
  struct sigaction wa = {};
  wa.sa_handler = on_winch;
  sigemptyset(&wa.sa_mask);
  // SA_RESTART lets restartable system calls resume after a resize.
  wa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &wa, &g_active.old_winch);
  // Registered once per process; after a normal stop() the exit handler finds on cleared and does
  // nothing.
  if (!g_atexit_installed) {
    std::atexit(at_exit);
    g_atexit_installed = true;
  }
  if (::tcsetattr(in_fd_, TCSAFLUSH, &raw) != 0) {
    // Raw mode was refused, so the flag and the previous handlers go back before the throw. No
    // escape sequence has been written yet.
    g_active.on = 0;
    for (int i = 0; i < SIGNAL_COUNT; ++i)
      ::sigaction(RESTORE_SIGNALS[i], &g_active.old[i], nullptr);
    ::sigaction(SIGWINCH, &g_active.old_winch, nullptr);
    throw std::runtime_error(std::string("cannot enter raw mode: ") + std::strerror(errno));
  }
  std::string enter = ENTER_SCREEN;
  if (options_.mouse) enter += ENTER_MOUSE;
  if (options_.keyboard_protocol) enter += ENTER_KEYS;
  write(enter);
  started_ = true;
}

void PosixTerminal::stop() {
  if (!started_) return;
  started_ = false;
  // The terminal is restored while the handlers are still installed; only then do the previous
  // ones return.
  restore_now();
  for (int i = 0; i < SIGNAL_COUNT; ++i) ::sigaction(RESTORE_SIGNALS[i], &g_active.old[i], nullptr);
  ::sigaction(SIGWINCH, &g_active.old_winch, nullptr);
}

TermSize PosixTerminal::size() const {
  winsize ws{};
  // Output is asked first, then input, which helps when one of them is redirected. A size with a
  // zero side counts as unknown.
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
    return {ws.ws_col, ws.ws_row};
  if (::ioctl(in_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
    return {ws.ws_col, ws.ws_row};
  return {};
}

void PosixTerminal::write(std::string_view bytes) {
  write_all(out_fd_, bytes.data(), bytes.size());
}

size_t PosixTerminal::read(char* buf, size_t capacity) {
  while (true) {
    ssize_t n = ::read(in_fd_, buf, capacity);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    // No input, end of file and errors all come back as 0, so callers can't tell them apart.
    return 0;
  }
}

// Empties the pipe, so several resizes since the last call are reported as one.
bool PosixTerminal::take_resize() {
  bool any = false;
  char buf[64];
  while (g_active.pipe[0] >= 0 && ::read(g_active.pipe[0], buf, sizeof buf) > 0) any = true;
  return any;
}

// For waiting on resizes alongside input; -1 until a start() has made the pipe.
int PosixTerminal::resize_fd() const { return g_active.pipe[0]; }

size_t MemoryTerminal::read(char* buf, size_t capacity) {
  // Hands out at most capacity bytes and keeps the rest for the next call.
  size_t n = std::min(capacity, input_.size());
  std::memcpy(buf, input_.data(), n);
  input_.erase(0, n);
  return n;
}

}  // namespace vantrel::tui
