/*
 * Checks the chat helpers that turn typed input into an answer, a yes or a number, and the one
 * that shortens text. End of input gives nullopt, an unfit reply false or 0, and a pending
 * interrupt is thrown and cleared.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "cli/base/interrupt.h"
#include "cli/chat/text.h"

namespace vantrel::cli {
namespace {

TEST(ReadAnswer, ReadsALineAndNothingAtTheEnd) {
  std::istringstream in("yes\r\nlast");
  EXPECT_EQ(read_answer(in), "yes");
  EXPECT_EQ(read_answer(in), "last");
  EXPECT_EQ(read_answer(in), std::nullopt);
}

TEST(ReadAnswer, AReadCutShortByCtrlCIsNeverAnAnswer) {
  std::istringstream in;  // the read fails as an interrupted one does
  raise_interrupt();
  EXPECT_THROW(read_answer(in), Interrupted);
  EXPECT_FALSE(interrupt_pending());
}

TEST(SaidYes, OnlyYOrYesInAnyCase) {
  EXPECT_TRUE(said_yes(" Y "));
  EXPECT_TRUE(said_yes("YES"));
  for (const char* no : {"", "n", "yeah", "y es", "1"}) EXPECT_FALSE(said_yes(no)) << no;
  EXPECT_FALSE(said_yes(std::nullopt));
}

TEST(PickNumber, AWholeNumberInRangeOrZero) {
  EXPECT_EQ(pick_number(" 2 ", 3), 2u);
  EXPECT_EQ(pick_number("3", 3), 3u);
  // The last value is too large for 64 bits: it must give 0, not wrap round to something in 1 to
  // 3.
  for (const char* other : {"0", "4", "-1", "2x", "", "99999999999999999999999"})
    EXPECT_EQ(pick_number(other, 3), 0u) << other;
}

TEST(FirstChars, CountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace vantrel::cli
