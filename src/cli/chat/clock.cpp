/*
 * Supplies the steady real clock and a process-wide atomic pointer that a ClockOverride swaps, so
 * that command_clock() can hand out another clock.
 */
#include "cli/chat/clock.h"

#include <atomic>
#include <cmath>

#include "cli/base/interrupt.h"

namespace vantrel::cli {
namespace {

class RealClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(double seconds) override {
    if (seconds <= 0) return;
    interruptible_sleep(std::chrono::milliseconds(std::llround(seconds * 1000.0)));
  }
};

std::atomic<Clock*> overridden{nullptr};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

Clock& command_clock() {
  Clock* c = overridden.load();
  return c != nullptr ? *c : real_clock();
}

ClockOverride::ClockOverride(Clock& clock) : previous_(overridden.exchange(&clock)) {}

// Puts back the saved pointer, so nested overrides must end in the reverse order of their
// creation.
ClockOverride::~ClockOverride() { overridden.store(previous_); }

}  // namespace vantrel::cli
