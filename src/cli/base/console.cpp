#include "cli/base/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "cli/base/interrupt.h"

extern char** environ;

namespace vantrel::cli {
namespace {

// Terminal echo off for the lifetime of the object; the saved mode comes back on every path
// out (a return, an exception, Ctrl-C turned into Interrupted).
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// SIGINT blocked for the lifetime of the object; `waiting` is the mask to wait with.
class SigintBlocked {
 public:
  SigintBlocked() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &block, &waiting_);
  }
  ~SigintBlocked() { ::pthread_sigmask(SIG_SETMASK, &waiting_, nullptr); }
  SigintBlocked(const SigintBlocked&) = delete;
  SigintBlocked& operator=(const SigintBlocked&) = delete;
  const sigset_t* waiting() const { return &waiting_; }

 private:
  sigset_t waiting_;
};

// Standard output over its descriptor, buffered, keeping the errno of the first failed write
// (std::cout through stdio would lose it), so the command can say why its output was lost.
class FdOutBuf : public std::streambuf {
 public:
  explicit FdOutBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
  int first_error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (drain() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain(); }

 private:
  int drain() {
    const char* p = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    setp(buf_, buf_ + sizeof buf_);
    if (error_ != 0) return -1;
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return -1;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  int fd_;
  int error_ = 0;
  char buf_[1 << 16];
};

}  // namespace

// SIGINT stays blocked except inside ppoll, which unblocks it atomically: a Ctrl-C can arrive
// only while waiting, and then ends the wait, so none slips in between a check and the read.
// Bytes are read one at a time so nothing beyond the line is taken from the terminal.
std::optional<std::string> Console::read_hidden(int fd, std::ostream& err,
                                                const std::string& prompt) {
  err << prompt << std::flush;
  SigintBlocked blocked;  // declared first: echo comes back before a pending Ctrl-C is let in
  EchoOff echo_off(fd);
  std::string line;
  bool got_any = false;
  for (;;) {
    if (interrupt_pending()) {
      err << "\n" << std::flush;  // echo is off: end the prompt line
      check_interrupt();
    }
    pollfd p{fd, POLLIN, 0};
    if (::ppoll(&p, 1, nullptr, blocked.waiting()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got_any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!got_any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Console::Console(std::istream& in, std::ostream& out, std::ostream& err,
                 std::map<std::string, std::string> env)
    : in_(&in), out_(&out), err_(&err), env_(std::move(env)) {
  // Without a terminal to turn echo off on, a hidden read is a plain line read.
  hidden_reader = [this](const std::string& prompt) -> std::optional<std::string> {
    *err_ << prompt << std::flush;
    std::string line;
    if (!std::getline(*in_, line)) return std::nullopt;
    return line;
  };
}

std::string Console::out_failure() const {
  int err = out_error ? out_error() : 0;
  return std::strerror(err != 0 ? err : EIO);
}

std::optional<std::string> Console::get(std::string_view name) const {
  auto it = env_.find(std::string(name));
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

std::string Console::get_or_empty(std::string_view name) const { return get(name).value_or(""); }

bool Console::is_set_nonempty(std::string_view name) const {
  auto v = get(name);
  return v && !v->empty();
}

void Console::set(const std::string& name, const std::string& value) {
  env_[name] = value;
  if (bound_to_process_) ::setenv(name.c_str(), value.c_str(), 1);
}

void Console::add_secret(const std::string& secret) {
  if (secret.empty()) return;
  std::lock_guard<std::mutex> g(marks_->mu);
  for (const std::string& s : marks_->secrets)
    if (s == secret) return;
  marks_->secrets.push_back(secret);
}

void Console::unset(const std::string& name) {
  env_.erase(name);
  if (bound_to_process_) ::unsetenv(name.c_str());
}

Console& Console::process() {
  static Console* console = [] {
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    auto* out_buf = new FdOutBuf(1);
    auto* out = new std::ostream(out_buf);
    auto* c = new Console(std::cin, *out, std::cerr, std::move(env));
    c->out_error = [out_buf] { return out_buf->first_error(); };
    std::cin.tie(out);  // a prompt on stdout is shown before stdin is read
    static std::ostream* at_exit_out = out;
    std::atexit([] { at_exit_out->flush(); });  // also when something ends the process early
    c->in_fd = 0;
    c->stdin_is_tty = isatty(0) == 1;
    c->stdout_is_tty = isatty(1) == 1;
    c->stderr_is_tty = isatty(2) == 1;
    c->bound_to_process_ = true;
    if (c->stdin_is_tty) {
      c->hidden_reader = [c](const std::string& prompt) {
        return read_hidden(0, c->err(), prompt);
      };
    }
    return c;
  }();
  return *console;
}

}  // namespace vantrel::cli
