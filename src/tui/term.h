// The terminal: its modes and their restoring, its size, input bytes and the output sink.
//
// PosixTerminal puts a tty in raw mode with the alternate screen, a hidden cursor, bracketed
// paste, SGR mouse reporting and the disambiguating keyboard protocol, and restores all of it on
// every exit path: stop(), its destructor (so an exception unwinding through run() restores),
// std::exit, and the signals SIGTERM, SIGHUP, SIGINT, SIGQUIT and the crash signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), after which the signal is raised again with its default action.
// At most one PosixTerminal is started at a time.
//
// MemoryTerminal is the same interface in memory, for tests: feed input, set the size, read what
// was written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "tui/render.h"

namespace vantrel::tui {

struct TermSize {
  int width = 80, height = 24;
  bool operator==(const TermSize&) const = default;
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Enters the full-screen modes. Throws std::runtime_error when the terminal cannot be set up.
  virtual void start() = 0;
  // Restores what start() changed; does nothing when not started.
  virtual void stop() = 0;
  virtual TermSize size() const = 0;
  virtual ColorMode color_mode() const = 0;
  // Writes all of bytes (one write call for a frame); errors are ignored (the screen is gone).
  virtual void write(std::string_view bytes) = 0;
  // Reads the input bytes available now into buf without waiting; 0 when none.
  virtual size_t read(char* buf, size_t capacity) = 0;
  // A descriptor that polls readable when input arrives; -1 when there is none.
  virtual int poll_fd() const = 0;
  // A descriptor that polls readable when a resize arrives; -1 when there is none.
  virtual int resize_fd() const { return -1; }
  // Whether the size changed since the last call.
  virtual bool take_resize() = 0;
};

struct PosixTerminalOptions {
  bool mouse = true;              // SGR mouse reporting of clicks and the wheel
  bool keyboard_protocol = true;  // ask for the disambiguating keyboard protocol
};

class PosixTerminal final : public Terminal {
 public:
  // The terminal on in_fd/out_fd (usually 0 and 1). COLORTERM picks the colour mode.
  PosixTerminal(int in_fd, int out_fd, PosixTerminalOptions options = {});
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void start() override;
  void stop() override;
  TermSize size() const override;
  ColorMode color_mode() const override { return mode_; }
  void write(std::string_view bytes) override;
  size_t read(char* buf, size_t capacity) override;
  int poll_fd() const override { return in_fd_; }
  bool take_resize() override;
  // The self-pipe that SIGWINCH writes to.
  int resize_fd() const override;

 private:
  int in_fd_, out_fd_;
  PosixTerminalOptions options_;
  ColorMode mode_;
  bool started_ = false;
};

class MemoryTerminal final : public Terminal {
 public:
  explicit MemoryTerminal(TermSize size = {}, ColorMode mode = ColorMode::truecolor)
      : size_(size), mode_(mode) {}

  void start() override { started_ = true; }
  void stop() override { started_ = false; }
  TermSize size() const override { return size_; }
  ColorMode color_mode() const override { return mode_; }
  void write(std::string_view bytes) override {
    output_.append(bytes);
    ++writes_;
  }
  size_t read(char* buf, size_t capacity) override;
  int poll_fd() const override { return -1; }
  bool take_resize() override {
    bool r = resized_;
    resized_ = false;
    return r;
  }

  // Test side: bytes the next read() returns; a new size (reported once by take_resize()).
  void feed(std::string_view bytes) { input_.append(bytes); }
  void resize(TermSize size) {
    size_ = size;
    resized_ = true;
  }
  bool started() const { return started_; }
  const std::string& output() const { return output_; }
  // The output written so far, cleared.
  std::string take_output() { return std::exchange(output_, {}); }
  // How many write() calls were made.
  size_t writes() const { return writes_; }

 private:
  TermSize size_;
  ColorMode mode_;
  bool started_ = false, resized_ = false;
  std::string input_, output_;
  size_t writes_ = 0;
};

}  // namespace vantrel::tui
