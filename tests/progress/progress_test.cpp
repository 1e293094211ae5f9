// Progress lines: drawn for a person at a terminal, throttled, cleared; never in a pipe or CI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "cli/output/progress.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

// The console writes into these string streams, so a test can read back the exact bytes that were
// drawn. The streams are declared before `con` because members are built in declaration order and
// `con` is built from them.
struct Terminal {
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con{in, out, err, {}};
  explicit Terminal(bool tty = true, std::map<std::string, std::string> env = {})
      : con(in, out, err, std::move(env)) {
    con.stderr_is_tty = tty;
  }
};

TEST(Progress, ShownOnlyToAPersonAtATerminal) {
  struct Case {
    bool tty;
    std::map<std::string, std::string> env;
    std::string fmt;
    bool shown;
  };
  // Each row but the first and the `CI=""` one changes a single condition that silences progress:
  // no terminal, a machine format, `CI` set, or a dumb terminal. An empty `CI` counts as unset, so
  // that row still expects a line.
  const std::vector<Case> cases = {
      {true, {}, "table", true},
      {false, {}, "table", false},
      {true, {}, "json", false},
      {true, {}, "yaml", false},
      {true, {{"CI", "true"}}, "table", false},
      {true, {{"CI", ""}}, "table", true},
      {true, {{"TERM", "dumb"}}, "table", false},
  };
  for (const Case& c : cases) {
    Terminal t(c.tty, c.env);
    EXPECT_EQ(cli::progress_wanted(t.con, c.fmt), c.shown) << c.fmt << " tty=" << c.tty;
  }
}

TEST(Progress, RedrawsAtMostTenTimesASecondAndClearsAtTheEnd) {
  Terminal t;
  // The clock is a plain variable that the lambda reads by reference, so the test moves time by
  // adding to it and never sleeps.
  auto now = std::chrono::steady_clock::time_point{};
  {
    // The inner block ends the life of `p` before the output is compared, because its destructor
    // writes the last erase sequence.
    cli::Progress p(t.con, "table", [&] { return now; });
    p.update("1 row");
    now += 50ms;
    p.update("2 rows");  // too soon: skipped
    // This is 110 ms after the first draw but only 60 ms after the skipped update. The line is
    // drawn, so the interval counts from the last draw, not from the last call.
    now += 60ms;
    p.update("3 rows");
    p.clear();
    now += 1ms;
    p.update("4 rows");  // drawn again after a clear
  }
  EXPECT_EQ(t.err.str(), "\r\x1b[K1 row\r\x1b[K3 rows\r\x1b[K\r\x1b[K4 rows\r\x1b[K");
}

TEST(Progress, ByteSizesInDecimalUnits) {
  EXPECT_EQ(cli::byte_size(312), "312 B");
  EXPECT_EQ(cli::byte_size(980'000), "980.0 kB");
  EXPECT_EQ(cli::byte_size(12'500'000), "12.5 MB");
}

const char* STARTED = R"({"run": {"id": "r1"}, "job": {"id": "j1"}})";

// The job reports `running` on each poll, so a waiting command can only end by running out of
// time. The id `j1` in the polled path comes from the `STARTED` reply.
void script_eval(FakeInstance& fake) {
  fake.on("POST", "/api/evals/runs", json_reply(json::parse(STARTED)));
  fake.on("GET", "/api/jobs/j1", json_reply(json::parse(R"({"job": {"status": "running"}})")));
}

const std::vector<std::string> EVAL = {"agents", "eval",   "copilot", "--dataset",
                                       "gold",   "--wait", "0"};

TEST(Progress, EvalPollingShowsElapsedAtATerminalAndNothingInAPipe) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  script_eval(fake);
  RunOptions tty;
  tty.stderr_tty = true;
  RunResult shown = runner.run(EVAL, tty);
  EXPECT_EQ(shown.err,
            "\r\x1b[Keval run r1: running, 0s elapsed\r\x1b[K"
            "orva: error: eval run r1 still running after 0s\n");
  RunResult piped = runner.run(EVAL);
  EXPECT_EQ(piped.err, "orva: error: eval run r1 still running after 0s\n");
}

// The built binary on a real pseudo-terminal: the line appears and is wiped before the error.
TEST(Progress, OnAPseudoTerminalTheLineAppearsAndIsCleared) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  script_eval(fake);
  const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
  const std::string bin = std::string(bin_dir != nullptr ? bin_dir : ORVA_BINARY_DIR) + "/orva";
  const std::string home = "ORVA_HOME=" + runner.home().string();

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<std::string> words = {bin};
    words.insert(words.end(), EVAL.begin(), EVAL.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // This list replaces the whole environment, so a `CI` variable on the test machine cannot
    // reach the child and suppress the line.
    char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>("TERM=xterm"), nullptr};
    ::execve(bin.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  std::string screen;
  char buf[4096];
  // The output is drained before `waitpid`, since a child blocked on a full terminal buffer would
  // never exit.
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      screen.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has gone
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::size_t line = screen.find("eval run r1: running, 0s elapsed");
  ASSERT_NE(line, std::string::npos) << screen;
  // The search starts at the progress text because the same erase sequence is also written just
  // before it, and that one would match first.
  const std::size_t wiped = screen.find("\r\x1b[K", line);
  const std::size_t error = screen.find("orva: error: eval run r1 still running");
  ASSERT_NE(wiped, std::string::npos) << screen;
  EXPECT_LT(wiped, error) << screen;
}

}  // namespace
}  // namespace vantrel::testing
