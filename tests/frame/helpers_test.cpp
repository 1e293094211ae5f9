/*
 * Runs the prompt, confirmation, text argument, output format and interrupt helpers of the cli
 * against string streams. Con bundles the streams, a terminal flag and an environment into one
 * console, so a test sets the input beforehand and reads back what was printed. The interrupt flag
 * is shared by the whole process rather than held in a Con, so the tests that raise it also have
 * to leave it cleared for those that run later.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/interrupt.h"

namespace vantrel::testing {
namespace {

using cli::CliError;

// The streams come before con because members are initialized in declaration order and con is
// built from them.
struct Con {
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con;
  explicit Con(const std::string& input, bool tty = false,
               std::map<std::string, std::string> env = {})
      : in(input), con(in, out, err, std::move(env)) {
    con.stdin_is_tty = tty;
  }
};

// Gives the exit code of a CliError thrown by f, and 0 if f returns; other exceptions pass through
// to the test.
int code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CliError& e) {
    return e.code();
  }
  return 0;
}

TEST(ReadSecret, FromAPipeDropsOnlyTrailingLineBreaks) {
  auto secret = [](const std::string& piped) {
    Con c(piped);
    return cli::_read_secret(c.con, "Token: ");
  };
  EXPECT_EQ(secret("s3cret\r\n\n"), "s3cret");
  EXPECT_EQ(secret("s3cret \n"), "s3cret ");
  EXPECT_EQ(secret(" a\nb\n"), " a\nb");
  Con empty("\r\n");
  try {
    (void)cli::_read_secret(empty.con, "Token: ");
    FAIL();
  } catch (const CliError& e) {
    EXPECT_STREQ(e.what(), "no value given");
    EXPECT_EQ(e.code(), 2);
  }
}

TEST(ReadSecret, AtATerminalPromptsHidden) {
  Con c("not this\n", true);
  std::string prompted;
  c.con.hidden_reader = [&](const std::string& prompt) -> std::optional<std::string> {
    prompted = prompt;
    return "typed";
  };
  EXPECT_EQ(cli::_read_secret(c.con, "Token: "), "typed");
  EXPECT_EQ(prompted, "Token: ");
  // from_stdin reads the pipe even at a terminal.
  EXPECT_EQ(cli::_read_secret(c.con, "Token: ", true), "not this");

  // An empty optional means the hidden read gave no value, and that ends with code 2 like an empty
  // pipe.
  c.con.hidden_reader = [](const std::string&) { return std::optional<std::string>(); };
  EXPECT_EQ(code_of([&] { (void)cli::_read_secret(c.con, "Token: "); }), 2);
}

TEST(Confirm, SkippedWithYesOrWithoutATerminal) {
  Con piped("n\n");
  // The waiting answer is n, so returning without a throw shows that it was not used.
  cli::Args a{piped.con, {}, false};
  cli::_confirm(a, "Delete agent 'x'");
  EXPECT_EQ(piped.out.str(), "");

  Con yes("n\n", true);
  cli::Args b{yes.con, {}, true};
  cli::_confirm(b, "Delete agent 'x'");
  EXPECT_EQ(yes.out.str(), "");
}

TEST(Confirm, AtATerminalOnlyYesGoesOn) {
  // Case and surrounding blanks do not matter, but yep below is refused: the whole word has to
  // match.
  for (const std::string answer : {"y\n", "  YES \n", "Yes\n"}) {
    Con c(answer, true);
    cli::Args a{c.con, {}, false};
    cli::_confirm(a, "Delete agent 'x'");
    EXPECT_EQ(c.out.str(), "Delete agent 'x'? [y/N] ");
  }
  // An empty line takes the default N, and the empty string stands for input that ends before an
  // answer.
  for (const std::string answer : {"n\n", "\n", "", "yep\n"}) {
    Con c(answer, true);
    cli::Args a{c.con, {}, false};
    try {
      cli::_confirm(a, "Delete agent 'x'");
      FAIL() << answer;
    } catch (const CliError& e) {
      EXPECT_STREQ(e.what(), "cancelled");
      EXPECT_EQ(e.code(), 1);
    }
  }
}

TEST(TextArg, DashReadsStdinUnchanged) {
  Con c("  line one\nline two\n\n");
  EXPECT_EQ(cli::_text_arg(c.con, "-"), "  line one\nline two\n\n");
  EXPECT_EQ(cli::_text_arg(c.con, "--"), "--");
  EXPECT_EQ(cli::_text_arg(c.con, "hello"), "hello");
}

TEST(Fmt, OptionThenOrvaOutputThenTable) {
  Con c("", false, {{"ORVA_OUTPUT", "yaml"}});
  cli::Args a{c.con, {}, false};
  EXPECT_EQ(cli::_fmt(a), "yaml");
  a.global.output = "table";
  EXPECT_EQ(cli::_fmt(a), "table");

  Con blank("", false, {{"ORVA_OUTPUT", ""}});
  cli::Args b{blank.con, {}, false};
  EXPECT_EQ(cli::_fmt(b), "table");
  Con odd("", false, {{"ORVA_OUTPUT", "xml"}});
  cli::Args d{odd.con, {}, false};
  EXPECT_EQ(cli::_fmt(d), "xml");  // not checked; emit prints anything else as a table
}

TEST(Interrupt, WaitsNoticeCtrlC) {
  cli::clear_interrupt();
  EXPECT_NO_THROW(cli::check_interrupt());
  cli::raise_interrupt();
  EXPECT_TRUE(cli::interrupt_pending());
  EXPECT_THROW(cli::check_interrupt(), cli::Interrupted);
  EXPECT_FALSE(cli::interrupt_pending());

  cli::raise_interrupt();
  auto start = std::chrono::steady_clock::now();
  // The flag is already raised, so the sleep has to end at once; five seconds leave room for a
  // slow machine.
  EXPECT_THROW(cli::interruptible_sleep(std::chrono::seconds(30)), cli::Interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The throw above used up the flag, so this short sleep runs to its end.
  EXPECT_NO_THROW(cli::interruptible_sleep(std::chrono::milliseconds(1)));
}

TEST(Interrupt, ReadingAPromptAnswerReportsTheInterrupt) {
  Con c("", true);
  cli::raise_interrupt();  // as if the read had returned early because of Ctrl-C
  cli::Args a{c.con, {}, false};
  EXPECT_THROW(cli::_confirm(a, "Go on"), cli::Interrupted);
  cli::clear_interrupt();
}

}  // namespace
}  // namespace vantrel::testing
