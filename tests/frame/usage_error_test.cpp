/*
 * Pins down the exact wording of usage errors and the suggestion that may end them, and then the
 * examples that close some help texts. closest is tested by itself on a small word list; the rest
 * runs whole command lines through Runner and compares status and output. Since full error texts
 * are compared, changing a message or the usage line of a command used here means changing the
 * expected text too.
 */
#include <gtest/gtest.h>

#include "cli/entry/usage_error.h"
#include "support/runner.h"

namespace vantrel::testing {
namespace {

TEST(Closest, UniquePrefixOrWithinTwoEdits) {
  const std::vector<std::string> words = {"agents", "audit", "archive", "apply", "api", "tickets"};
  struct Case {
    const char* word;
    std::optional<std::string> best;
  };
  // ag begins just one word, so it finds agents, while a begins five and gives none. ap begins
  // both apply and api, but api is one edit away and apply three. Of two words within reach the
  // nearer wins: apli is one edit from api and two from apply.
  const std::vector<Case> cases = {
      {"agnets", "agents"}, {"tickts", "tickets"}, {"ag", "agents"},       {"arch", "archive"},
      {"a", std::nullopt},  {"ap", "api"},         {"zzzz", std::nullopt}, {"", std::nullopt},
      {"apli", "api"},      {"aply", "apply"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::closest(c.word, words), c.best) << c.word;
}

TEST(UsageErrors, SayWhatWasWrongInOurOwnWords) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // The usage line names the command that was being parsed, so a bad value given before status is
  // still reported with the usage of orva status.
  const std::vector<Case> cases = {
      {{"agnets"},
       "usage: orva [OPTIONS] COMMAND\n"
       "orva: error: unknown command 'agnets' for 'orva' — did you mean 'agents'?\n"},
      {{"tickets", "lst"},
       "usage: orva tickets [OPTIONS] SUBCOMMAND\n"
       "orva: error: unknown command 'lst' for 'orva tickets' — did you mean 'list'?\n"},
      {{"frobnicate"},
       "usage: orva [OPTIONS] COMMAND\norva: error: unknown command 'frobnicate' for 'orva'\n"},
      {{"tickets", "list", "--limt", "3"},
       "usage: orva tickets list [OPTIONS]\n"
       "orva: error: unknown option '--limt' for 'orva tickets list' — did you mean "
       "'--limit'?\n"},
      {{"env", "add", "prod"},
       "usage: orva env add [OPTIONS] --url URL name\n"
       "orva: error: missing option --url URL for 'orva env add'\n"},
      {{"tickets", "get"},
       "usage: orva tickets get [OPTIONS] id\n"
       "orva: error: missing argument 'id' for 'orva tickets get'\n"},
      {{"-o", "xml", "status"},
       "usage: orva status [OPTIONS]\n"
       "orva: error: invalid value 'xml' for --output: choose one of table, json, yaml\n"},
      {{"--timeout", "abc", "status"},
       "usage: orva status [OPTIONS]\n"
       "orva: error: invalid value for --timeout: 'abc' is not a number\n"},
      {{"--timeout", "0", "status"},
       "usage: orva status [OPTIONS]\n"
       "orva: error: invalid value for --timeout: must be more than 0 and at most 86400 "
       "seconds (got 0)\n"},
      {{"tickets", "list", "extra"},
       "usage: orva tickets list [OPTIONS]\n"
       "orva: error: unexpected argument 'extra' for 'orva tickets list'\n"},
  };
  for (const Case& c : cases) {
    Runner runner;
    RunResult r = runner.run(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vantrel::testing

namespace vantrel::testing {
namespace {

TEST(HelpExamples, CloseTheHelpOfTheCommandsPeopleReachForFirst) {
  Runner runner;
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"login", "--help"},
                                             {"agents", "list", "--help"},
                                             {"audit", "verify", "--help"},
                                             {"archive", "open", "--help"},
                                             {"run", "claude", "--help"},
                                             {"api", "--help"}}) {
    RunResult r = runner.run(words);
    EXPECT_EQ(r.status, 0);
    // The first example must use the command's own first word, as in orva agents for agents list.
    const std::size_t at = r.out.find("\nexamples:\n  orva " + words.front());
    ASSERT_NE(at, std::string::npos) << r.out;
    // The search begins inside the heading, past the line break before it; a blank line later on
    // would mean that another section follows.
    EXPECT_EQ(r.out.find("\n\n", at + 2), std::string::npos) << "examples come last: " << r.out;
  }
  // A command without examples gets no empty heading.
  RunResult tickets = runner.run({"tickets", "list", "--help"});
  EXPECT_EQ(tickets.out.find("examples:"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
