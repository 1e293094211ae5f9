// Time as the chat engine sees it: a monotonic clock and a sleep between two polls.
//
// The engine never reads the system clock or sleeps by itself; it asks a Clock, so a test
// passes a fake one that moves on when slept and never waits 5 or 30 real seconds. The real
// clock sleeps in short slices and throws Interrupted on Ctrl-C (cli/base/interrupt.h).
//
// Thread-safety: the real clock may be used from any number of threads at once. A fake one is
// the test's business.
#pragma once

#include <chrono>

namespace vantrel::cli {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  // Blocks the calling thread for `seconds`; may throw Interrupted.
  virtual void sleep(double seconds) = 0;
};

// steady_clock and interruptible_sleep().
Clock& real_clock();

// The clock the commands hand their engines: real_clock(), unless a ClockOverride is alive.
Clock& command_clock();

// For tests that run whole commands in-process: while alive, command_clock() is `clock`.
// REQUIRES: no command is running on another thread when one is made or destroyed.
class ClockOverride {
 public:
  explicit ClockOverride(Clock& clock);
  ~ClockOverride();
  ClockOverride(const ClockOverride&) = delete;
  ClockOverride& operator=(const ClockOverride&) = delete;

 private:
  Clock* previous_;
};

}  // namespace vantrel::cli
