/*
 * Checks the generated manual pages against the live command tree, so that a command in the parser
 * without a page makes a test fail. man_pages gives a list of file names with roff text; the tests
 * look at its order, at the sections and at single entries, and compare commands with what
 * build_parser returns. Command names taken from the tree go through roff_text before a page is
 * searched, since the pages hold hyphens and other special characters in escaped form.
 */
#include "cli/entry/man_page.h"

#include <gtest/gtest.h>

#include <map>

#include <CLI/CLI.hpp>

#include "cli/entry/main_entry.h"

namespace vantrel::testing {
namespace {

using cli::ManPage;

// Indexes the pages by file name; the text can be moved out because the list is a temporary of
// this loop.
std::map<std::string, std::string> pages_by_file() {
  std::map<std::string, std::string> out;
  for (ManPage& p : cli::man_pages()) out[p.file] = std::move(p.text);
  return out;
}

TEST(ManPages, OneForOrvaOnePerCommandAndOneForVtl) {
  std::vector<std::string> files;
  for (const ManPage& p : cli::man_pages()) files.push_back(p.file);
  cli::Parser parser = cli::build_parser();
  std::vector<std::string> expected = {"orva.1"};
  // The filter that accepts everything lists the commands defined; without a filter CLI11 returns
  // those parsed, and nothing is parsed here.
  for (const CLI::App* cmd : parser.app->get_subcommands([](const CLI::App*) { return true; }))
    expected.push_back("orva-" + cmd->get_name() + ".1");
  expected.push_back("vtl.1");
  EXPECT_EQ(files, expected);
}

TEST(ManPages, EveryPageHasTheUsualSectionsInOrder) {
  const std::vector<std::string> sections = {"NAME",    "SYNOPSIS",    "DESCRIPTION",
                                             "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                                             "FILES",   "EXAMPLES",    "SEE ALSO"};
  for (const auto& [file, text] : pages_by_file()) {
    std::size_t at = 0;
    for (const std::string& s : sections) {
      const std::size_t found = text.find("\n.SH \"" + s + "\"\n", at);
      ASSERT_NE(found, std::string::npos) << file << " lacks " << s << " after byte " << at;
      // Searching on from just past this heading is what enforces the order: a section standing
      // too early is not found any more.
      at = found + 1;
    }
  }
}

TEST(ManPages, EveryCommandOfTheTreeIsOnItsGroupsPage) {
  const auto pages = pages_by_file();
  cli::Parser parser = cli::build_parser();
  for (const CLI::App* cmd : parser.app->get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& page = pages.at("orva-" + cmd->get_name() + ".1");
    for (const CLI::App* sub : cmd->get_subcommands([](const CLI::App*) { return true; })) {
      const std::string words = cli::roff_text("orva " + cmd->get_name() + " " + sub->get_name());
      EXPECT_NE(page.find("\\fB" + words), std::string::npos) << words << " not in its synopsis";
    }
  }
  const std::string& agents = pages.at("orva-agents.1");
  EXPECT_NE(agents.find(".SS \"orva agents delete\"\n.PP\ndelete an agent\n"), std::string::npos);
  EXPECT_NE(agents.find(".TP\n\\fB\\-y\\fR, \\fB\\-\\-yes\\fR\ndo not ask for confirmation\n"),
            std::string::npos);
  // An option the group's commands share is described once; env add's own --url is its own.
  const std::string& env = pages.at("orva-env.1");
  EXPECT_NE(env.find("\\fB\\-\\-url\\fR \\fIURL\\fR\nbase URL, e.g. https://x.example\n"),
            std::string::npos);
  EXPECT_NE(pages.at("orva.1").find(".BR orva\\-agents (1),\n"), std::string::npos);
  EXPECT_NE(pages.at("vtl.1").find(".SS \"vtl policy validate\"\n"), std::string::npos);
}

TEST(ManPages, RoffTextRendersAsTyped) {
  // A dot is guarded only at the start of a line, where roff would take it for a request. The
  // accented letter and the emoji become hexadecimal code points, while the long dash and the
  // ellipsis have spellings of their own.
  const std::pair<const char*, const char*> cases[] = {
      {"--env local", "\\-\\-env local"},
      {"a\\b", "a\\eb"},
      {".hidden\n.too", "\\&.hidden\n\\&.too"},
      {"not.first", "not.first"},
      {"`orva help` 'x'", "\\(gaorva help\\(ga \\(aqx\\(aq"},
      {"a — b…", "a \\(em b..."},
      {"caf\xc3\xa9 \xf0\x9f\x99\x82", "caf\\[u00E9] \\[u1F642]"},
  };
  for (const auto& [text, roff] : cases) EXPECT_EQ(cli::roff_text(text), roff) << text;
}

}  // namespace
}  // namespace vantrel::testing
