/*
 * Checks that a pending interrupt ends a real sleep, and that command_clock gives the override
 * only while a ClockOverride lives.
 */
#include <gtest/gtest.h>

#include "chat/chat_fixture.h"
#include "cli/base/interrupt.h"

namespace vantrel::cli {
namespace {

TEST(RealClock, CtrlCEndsASleepAtOnce) {
  // Raised beforehand, so the sleep must notice an interrupt already pending.
  raise_interrupt();
  EXPECT_THROW(real_clock().sleep(5.0), Interrupted);
  EXPECT_FALSE(interrupt_pending());  // handled: nothing left for the entry to report
}

TEST(CommandClock, IsTheRealOneUnlessOverridden) {
  EXPECT_EQ(&command_clock(), &real_clock());
  {
    testing::FakeClock fake;
    ClockOverride use(fake);
    EXPECT_EQ(&command_clock(), &fake);
  }
  EXPECT_EQ(&command_clock(), &real_clock());
}

}  // namespace
}  // namespace vantrel::cli
