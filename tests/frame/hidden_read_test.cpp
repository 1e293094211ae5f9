// The hidden prompt on a real pseudo-terminal: echo off while reading, back on afterwards,
// also when Ctrl-C ends the read.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"

namespace vantrel::testing {
namespace {

// A fresh pseudo-terminal for each test: the test types and looks on at master, while read_hidden
// works on slave as its terminal.
class Pty : public ::testing::Test {
 protected:
  int master = -1, slave = -1;
  void SetUp() override {
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    ::close(master);
    ::close(slave);
  }
  bool echo_on() {
    termios t{};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // Waits until the reader has turned echo off (input typed before that would be echoed).
  void wait_for_echo_off() {
    // At most 500 polls of 2 ms, about one second, before the assertion gives up.
    for (int i = 0; i < 500 && echo_on(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(echo_on());
  }
  // Collects what the terminal has echoed so far; master is non-blocking, so the loop ends when
  // nothing is left instead of waiting.
  std::string shown() {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
      s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
};

TEST_F(Pty, ReadsWithEchoOffAndRestoresIt) {
  ASSERT_TRUE(echo_on());
  std::ostringstream err;
  std::optional<std::string> got;
  std::thread reader([&] { got = cli::Console::read_hidden(slave, err, "Token: "); });
  wait_for_echo_off();
  // The seven bytes are six letters and the carriage return that the Enter key sends.
  ASSERT_EQ(::write(master, "s3cret\r", 7), 7);
  reader.join();
  EXPECT_EQ(got, "s3cret");
  EXPECT_EQ(err.str(), "Token: ");
  EXPECT_TRUE(echo_on());
  EXPECT_EQ(shown().find("s3cret"), std::string::npos);
}

TEST_F(Pty, CtrlCRestoresEchoAndReportsTheInterrupt) {
  // Without a handler SIGINT would by default end the test process.
  cli::install_interrupt_handler();
  cli::clear_interrupt();
  std::ostringstream err;
  bool interrupted = false;
  std::thread reader([&] {
    try {
      (void)cli::Console::read_hidden(slave, err, "Password: ");
    } catch (const cli::Interrupted&) {
      interrupted = true;
    }
  });
  // The signal must find the reader already waiting, and pthread_kill aims it at that thread so
  // that its read is the one broken off.
  wait_for_echo_off();
  ::pthread_kill(reader.native_handle(), SIGINT);
  reader.join();
  EXPECT_TRUE(interrupted);
  EXPECT_FALSE(cli::interrupt_pending());
  EXPECT_TRUE(echo_on());
  EXPECT_EQ(err.str(), "Password: \n");
}

}  // namespace
}  // namespace vantrel::testing
