/*
 * Runs main_entry with a command tree built by Frame and checks exit status, stdout, stderr and
 * the options a command receives. Frame::run feeds it words and an environment; the command that
 * runs leaves its options in seen, and the fail command calls thrower, through which a test picks
 * the outcome. The status follows from how the command ends: its own return value, a CliError's
 * code with some exceptions, 1 for other failures, 2 for usage errors and 130 for an interrupt. A
 * Frame can be run several times, so seen has to be read before the next run.
 */
#include <algorithm>

#include <cerrno>
#include <streambuf>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "cli/base/cli_error.h"
#include "cli/client/http.h"
#include "frame/frame_fixture.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::testing {
namespace {

using Words = std::vector<std::string>;

// One command line and the three shared options the command should see; nullopt means the option
// must be unset, not empty.
struct OptionCase {
  Words words;
  std::map<std::string, std::string> env;
  std::optional<std::string> output, env_name, url;
};

// Given after the command wins, else the value before it stands.
// A stream whose every write fails, as a full disk's does.
class FailingBuf : public std::streambuf {
 protected:
  // Reporting end of file from overflow makes the ostream set badbit, which is how the failure
  // becomes visible to the code under test.
  int_type overflow(int_type) override { return traits_type::eof(); }
  // Zero characters taken counts as a short write, so writing a whole string fails too.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(MainEntry, AFailedWriteToStdoutIsAnErrorNotASilentSuccess) {
  Frame f;
  FailingBuf broken;
  std::ostream out(&broken);
  std::istringstream in;
  std::ostringstream err;
  cli::Console con(in, out, err, {});
  // The command itself succeeds with 0; the error status can come from the lost output alone.
  f.thrower = [&] {
    con.out() << "a payload line\n";
    return 0;
  };
  // With no out_error set the cause is unknown, and the message falls back to the generic
  // input/output error.
  EXPECT_EQ(cli::main_entry(con, {"agents", "fail"}, [&f] { return f.build_for_test(); }), 1);
  EXPECT_EQ(err.str(), "orva: error: cannot write output: Input/output error\n");

  // The process console knows why: its buffer keeps the errno of the failed write.
  con.out_error = [] { return ENOSPC; };
  // The text of the first run has to go, or the comparison below would see both messages.
  err.str("");
  EXPECT_EQ(cli::main_entry(con, {"agents", "fail"}, [&f] { return f.build_for_test(); }), 1);
  EXPECT_EQ(err.str(), "orva: error: cannot write output: No space left on device\n");
}

TEST(MainEntry, OptionSetsGivenAfterTheCommandWin) {
  const std::vector<OptionCase> cases = {
      {{"agents", "list"}, {}, std::nullopt, std::nullopt, std::nullopt},
      {{"-o", "json", "agents", "list"}, {}, "json", std::nullopt, std::nullopt},
      {{"agents", "list", "-o", "yaml"}, {}, "yaml", std::nullopt, std::nullopt},
      {{"-o", "json", "agents", "list", "-o", "yaml"}, {}, "yaml", std::nullopt, std::nullopt},
      {{"--output=json", "agents", "list", "--env", "b"}, {}, "json", "b", std::nullopt},
      {{"--env", "a", "agents", "list", "--env", "b"}, {}, std::nullopt, "b", std::nullopt},
      {{"--env", "a", "--url", "http://u", "agents", "list"}, {}, std::nullopt, "a", "http://u"},
      {{"--url", "http://u", "agents", "list", "--url", "http://v"},
       {},
       std::nullopt,
       std::nullopt,
       "http://v"},
      {{"--env", "ask", "agents", "list"}, {}, std::nullopt, "ask", std::nullopt},
      {{"--env", "a", "env", "add", "--url", "http://x", "-o", "json"},
       {},
       "json",
       "a",
       std::nullopt},
      {{"tenant", "solutions", "show", "--env", "t"}, {}, std::nullopt, "t", std::nullopt},
      // A repeated option takes the last value, before the command and after it.
      {{"--env", "a", "--env", "b", "agents", "list"}, {}, std::nullopt, "b", std::nullopt},
      {{"-o", "json", "--output", "yaml", "agents", "list", "--url", "http://u", "--url",
        "http://v"},
       {},
       "yaml",
       std::nullopt,
       "http://v"},
      {{"agents", "list", "--env", "a", "--env=b", "-o", "yaml", "-o", "json"},
       {},
       "json",
       "b",
       std::nullopt},
  };
  // A new Frame for every case keeps seen from carrying over an earlier case's options.
  for (const auto& c : cases) {
    Frame f;
    FrameRun r = f.run(c.words, c.env);
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ASSERT_EQ(r.status, 0) << r.err;
    // Stops the test here if no command ran, since the next lines dereference seen.
    ASSERT_TRUE(f.seen);
    EXPECT_EQ(f.seen->output, c.output);
    EXPECT_EQ(f.seen->env, c.env_name);
    EXPECT_EQ(f.seen->url, c.url);
  }
}

TEST(MainEntry, GlobalsOnlyBeforeTheCommand) {
  Frame f;
  FrameRun r = f.run({"--token", "t0k", "--timeout", "2.5", "agents", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.seen->token, "t0k");
  EXPECT_DOUBLE_EQ(f.seen->timeout, 2.5);
  EXPECT_FALSE(f.seen->verbose);

  // The same Frame runs again without the options: timeout is back at its default of 120 and token
  // is unset, so neither is kept from the run before.
  r = f.run({"agents", "list"});
  EXPECT_DOUBLE_EQ(f.seen->timeout, 120.0);
  EXPECT_FALSE(f.seen->token);
}

TEST(MainEntry, VerboseIsHoistedUpToTheFirstDoubleDash) {
  Frame f;
  ASSERT_EQ(f.run({"agents", "list", "-v"}).status, 0);
  EXPECT_TRUE(f.seen->verbose);
  ASSERT_EQ(f.run({"-v", "agents", "list", "--verbose"}).status, 0);
  EXPECT_TRUE(f.seen->verbose);

  // Words after the double dash belong to the child, so -v is passed on to it and verbose stays
  // off.
  FrameRun r = f.run({"run", "claude", "--", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(f.seen->verbose);
  EXPECT_EQ(f.child_words, Words{"-v"});
}

TEST(MainEntry, UsageErrorsExitTwoOnStderr) {
  const std::vector<Words> cases = {
      {"bogus"},
      {"--bogus", "agents", "list"},
      {"agents", "list", "--bogus"},
      {"agents", "bogus"},
      {"env", "add"},                   // missing required --url
      {"-o", "xml", "agents", "list"},  // outside the choices
      {"agents", "list", "-o", "xml"},
      {"--timeout", "abc", "agents", "list"},             // wrong type
      {"agents", "list", "--timeout", "5"},               // a global option only
      {"env", "add", "--url", "http://x", "--env", "a"},  // env add takes the output set only
      {"agents", "list", "agents"},
  };
  for (const auto& words : cases) {
    Frame f;
    FrameRun r = f.run(words);
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: orva"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("orva: error: "), std::string::npos) << r.err;
    // No command may have run when the words were refused.
    EXPECT_FALSE(f.seen);
  }
}

TEST(MainEntry, NoColorIsSetBeforeParsingEvenOnAUsageError) {
  Frame f;
  // --no-color is not accepted after a command, hence status 2, yet the variable has been set by
  // then.
  FrameRun r = f.run({"agents", "list", "--no-color"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.env["NO_COLOR"], "1");

  // Unlike -v, --no-color is picked up behind the double dash too.
  r = f.run({"run", "claude", "--", "--no-color"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.env["NO_COLOR"], "1");

  r = f.run({"agents", "list"});
  EXPECT_EQ(r.env.count("NO_COLOR"), 0u);
}

TEST(MainEntry, HelpExitsZeroOnStdout) {
  Frame f;
  for (const Words& words : {Words{"--help"}, Words{"-h"}, Words{"agents", "list", "--help"},
                             Words{"env", "add", "-h"}}) {
    FrameRun r = f.run(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with it.
    EXPECT_EQ(r.out.rfind("usage: orva", 0), 0u) << r.out;
  }
  FrameRun r = f.run({"--help"});
  // Long texts are wrapped to the help's width; read them back as one line.
  std::replace(r.out.begin(), r.out.end(), '\n', ' ');
  EXPECT_NE(
      r.out.find(
          "orva — the Halvrin / Vantrel command line. Every command calls the same REST API as "
          "the web console."),
      std::string::npos);
  EXPECT_NE(
      r.out.find(
          "Environment: ORVA_TOKEN, ORVA_ENV, ORVA_URL, ORVA_HOME (default ~/.orva), ORVA_OUTPUT, "
          "NO_COLOR. Run `orva COMMAND --help` for details."),
      std::string::npos);
  EXPECT_EQ(r.out.find("--token"), std::string::npos) << "hidden";
  EXPECT_NE(r.out.find("  --timeout SECONDS  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("agents"), std::string::npos);

  r = f.run({"env", "add", "--help"});
  EXPECT_NE(r.out.find("usage: orva env add [OPTIONS] --url"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Environment:"), std::string::npos) << "the epilog is the top level's";
}

TEST(MainEntry, GroupsWithoutASubcommandPrintTheirHelpAndExitOne) {
  Frame f;
  FrameRun r = f.run({"agents"});
  // A group given alone is no usage error: the help goes to stdout and the status is 1, not 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out.rfind("usage: orva agents [OPTIONS] SUBCOMMAND\n\nlist, configure and talk to agents\n",
                  0),
      0u)
      << r.out;
  EXPECT_NE(r.out.find("  list  list agents"), std::string::npos) << r.out;

  r = f.run({"tenant", "solutions"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("usage: orva tenant solutions [OPTIONS] SUBCOMMAND", 0), 0u) << r.out;
}

TEST(MainEntry, NoCommandPrintsTheTopLevelHelpAndExitsOne) {
  Frame f;
  // At a terminal the full-screen app opens instead (tests/app/entry_test.cpp).
  for (bool tty : {false}) {
    FrameRun r = f.run({}, {}, tty, tty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("usage: orva [OPTIONS] COMMAND\n", 0), 0u) << r.out;
  }
}

TEST(MainEntry, VersionOnlyWithoutACommand) {
  Frame f;
  FrameRun r = f.run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "orva 2.5.0\n");
  // With a command present --version prints nothing and the command runs as usual.
  r = f.run({"--version", "agents", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(f.seen);
}

TEST(MainEntry, CommandStatusesAndCliErrorCodes) {
  struct Case {
    std::function<int()> fn;
    int status;
    std::string err;
  };
  // A returned status goes through as it is, 5 included, while a CliError's 3 and 4 are kept and
  // its 5 and 0 become 1. An error thrown with these codes thus looks neither like success nor
  // like the 5 a command returns.
  const std::vector<Case> cases = {
      {[] { return 5; }, 5, ""},
      {[]() -> int { throw cli::CliError("no such agent 'x'", 4); }, 4,
       "orva: error: no such agent 'x'\n"},
      {[]() -> int { throw cli::CliError("denied", 3); }, 3, "orva: error: denied\n"},
      {[]() -> int { throw cli::CliError("pending", 5); }, 1, "orva: error: pending\n"},
      {[]() -> int { throw cli::CliError("odd", 0); }, 1, "orva: error: odd\n"},
      {[]() -> int { throw cli::CliError("plain"); }, 1, "orva: error: plain\n"},
  };
  for (const auto& c : cases) {
    Frame f;
    f.thrower = c.fn;
    FrameRun r = f.run({"agents", "fail"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(MainEntry, UnexpectedFailuresNameTheirKind) {
  struct Case {
    std::function<int()> fn;
    std::string err;
  };
  // Each exception type has its own prefix, a TransportError's coming from its first argument, and
  // the check below adds the hint about ORVA_DEBUG to the expected text.
  const std::vector<Case> cases = {
      {[]() -> int { throw json::ParseError("unexpected end", 1, 3); },
       "malformed JSON: unexpected end"},
      {[]() -> int { throw yaml::YamlError("bad indent", 2); }, "malformed YAML: bad indent"},
      {[]() -> int { throw cli::TransportError("connection refused", "cannot connect"); },
       "connection refused: cannot connect"},
      {[]() -> int {
         // The error code supplies the words Permission denied, and the path follows in brackets.
         throw std::filesystem::filesystem_error(
             "cannot read", "/x/y", std::make_error_code(std::errc::permission_denied));
       },
       "file system error: cannot read: Permission denied [/x/y]"},
      {[]() -> int { throw json::TypeError("not a string"); }, "type error: not a string"},
      {[]() -> int { throw std::out_of_range("index 3"); }, "out of range: index 3"},
  };
  for (const auto& c : cases) {
    Frame f;
    f.thrower = c.fn;
    FrameRun r = f.run({"agents", "fail"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orva: error: " + c.err + " (ORVA_DEBUG=1 for a traceback)\n");
  }
}

TEST(MainEntry, OrvaDebugLeavesUnexpectedFailuresUncaught) {
  Frame f;
  f.thrower = []() -> int { throw std::runtime_error("boom"); };
  // With the variable set the exception passes through main_entry and f.run to the test instead of
  // becoming status 1.
  EXPECT_THROW(f.run({"agents", "fail"}, {{"ORVA_DEBUG", "1"}}), std::runtime_error);
  // CliError is still a user's failure.
  f.thrower = []() -> int { throw cli::CliError("nope", 2); };
  EXPECT_EQ(f.run({"agents", "fail"}, {{"ORVA_DEBUG", "1"}}).status, 2);
  // An empty value is unset.
  f.thrower = []() -> int { throw std::runtime_error("boom"); };
  EXPECT_EQ(f.run({"agents", "fail"}, {{"ORVA_DEBUG", ""}}).status, 1);
}

TEST(MainEntry, InterruptsExit130) {
  Frame f;
  f.thrower = []() -> int { throw cli::Interrupted(); };
  FrameRun r = f.run({"agents", "fail"});
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "orva: interrupted\n");

  // A Ctrl-C nothing checked still ends the run as interrupted.
  f.thrower = [] {
    // The command returns 0 with the flag still raised; main_entry has to turn that into 130 and
    // clear the flag, or the next run in this process would start interrupted.
    cli::raise_interrupt();
    return 0;
  };
  r = f.run({"agents", "fail"});
  EXPECT_EQ(r.status, 130);
  EXPECT_FALSE(cli::interrupt_pending());

  // One a wait handled does not.
  f.thrower = [] {
    cli::raise_interrupt();
    // Clearing the flag marks the interrupt as handled, so the returned 5 stands.
    cli::clear_interrupt();
    return 5;
  };
  EXPECT_EQ(f.run({"agents", "fail"}).status, 5);
}

}  // namespace
}  // namespace vantrel::testing
