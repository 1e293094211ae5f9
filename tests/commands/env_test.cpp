/*
 * Runs the env subcommands and checks their output, their exit status and what they leave in the
 * config and credentials files of the runner's home. State passes from run to run through those
 * files, so a test changes something in one run and lists it in the next. Lists go to stdout,
 * notes and errors to stderr. Refused input must leave no config file behind, and a damaged one
 * must stay as it is.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>

#include "support/runner.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using json::Value;

TEST(EnvCommands, ListWithoutAHomeShowsTheDefaultsAndCreatesNothing) {
  Runner r;
  // Listing must work from the built-in defaults and must not create the directory as a side
  // effect.
  std::filesystem::remove_all(r.home());
  RunResult res = r.run({"env", "list"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out,
            "   NAME     URL                          LOGGED IN\n"
            "   demo     https://app.halvrin.example  no\n"
            "*  halvrin  https://app.halvrin.example  no\n"
            "   local    http://127.0.0.1:8787        no\n");
  EXPECT_FALSE(std::filesystem::exists(r.home()));
}

TEST(EnvCommands, ListAsJsonMarksCurrentAndLoggedIn) {
  Runner r;
  r.use_instance("http://127.0.0.1:9", "test", "tok");
  RunResult res = r.run({"env", "list", "-o", "json"});
  ASSERT_EQ(res.status, 0) << res.err;
  Value listed = json::parse(res.out);
  ASSERT_EQ(listed.size(), 4u);
  // Entries are sorted by name: demo, halvrin, local, test. Index 3 is thus the added one, and
  // index 1 is halvrin, which is no longer current.
  const Value& test = listed.at(3);
  EXPECT_EQ(json::write_compact(test),
            "{\"current\": true, \"logged_in\": true, \"name\": \"test\", \"url\": "
            "\"http://127.0.0.1:9\"}");
  EXPECT_EQ(listed.at(1)["current"], Value(false));

  RunOptions yaml;
  // The variable picks the format when no -o is given.
  yaml.env["ORVA_OUTPUT"] = "yaml";
  res = r.run({"env", "list"}, yaml);
  EXPECT_EQ(res.out.rfind("- name: demo\n", 0), 0u) << res.out;
}

TEST(EnvCommands, AddStripsSlashesAndNotesTheUrlAsTyped) {
  Runner r;
  RunResult res = r.run({"env", "add", "prod", "--url", "https://prod.example//"});
  EXPECT_EQ(res.status, 0);
  // The note repeats the address as typed, with both slashes, while the stored one checked below
  // has lost them.
  EXPECT_EQ(res.err, "Added prod (https://prod.example//).\n");
  EXPECT_EQ(res.out, "");
  res = r.run({"env", "list", "-o", "json"});
  EXPECT_NE(res.out.find("\"url\": \"https://prod.example\""), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("\"current\": false,\n    \"logged_in\": false,\n    \"name\": \"prod\""),
            std::string::npos);

  res = r.run({"env", "add", "stage", "--url", "http://s", "--use"});
  EXPECT_EQ(res.err, "Added stage (http://s) and switched to it.\n");
  EXPECT_NE(r.run({"env", "list"}).out.find("*  stage"), std::string::npos);
}

TEST(EnvCommands, AddRefusesOtherSchemes) {
  Runner r;
  for (const std::string url : {"HTTPS://prod.example", "ftp://x", "prod.example"}) {
    RunResult res = r.run({"env", "add", "prod", "--url", url});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.err, "orva: error: --url must start with http:// or https://\n");
  }
  EXPECT_FALSE(std::filesystem::exists(r.home() / "config"));
}

TEST(EnvCommands, UseNotesTheUrlAndRefusesUnknownNames) {
  Runner r;
  RunResult res = r.run({"env", "use", "local"});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "Now using local (http://127.0.0.1:8787).\n");
  res = r.run({"env", "use", "nosuch"});
  // An unknown name exits with 4, unlike the 2 given for a malformed option.
  EXPECT_EQ(res.status, 4);
  EXPECT_EQ(res.err,
            "orva: error: unknown environment 'nosuch' — `orva env add nosuch --url URL` first\n");
}

TEST(EnvCommands, RemoveDropsTheCredentialAndFallsBackToHalvrin) {
  Runner r;
  r.use_instance("http://127.0.0.1:9", "test", "tok");
  RunResult res = r.run({"env", "remove", "test"});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "Removed test and its stored credential.\n");
  // The file stays, holding an empty object.
  EXPECT_EQ(read_file(r.home() / "credentials"), "{}\n");
  EXPECT_NE(r.run({"env", "list"}).out.find("*  halvrin"), std::string::npos);

  // Without a stored credential the note is the same; a default comes straight back.
  res = r.run({"env", "remove", "demo"});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "Removed demo and its stored credential.\n");
  EXPECT_NE(r.run({"env", "list"}).out.find("   demo     https://app.halvrin.example"),
            std::string::npos);

  res = r.run({"env", "remove", "nosuch"});
  EXPECT_EQ(res.status, 4);
  EXPECT_EQ(res.err, "orva: error: unknown environment 'nosuch'\n");
}

TEST(EnvCommands, IgnoreEnvAndUrlOptions) {
  Runner r;
  // The options stand both before and after the subcommand, and neither environment named exists;
  // the list must still succeed and show halvrin as current.
  RunResult res = r.run({"--env", "nosuch", "--url", "http://x", "env", "list", "--env", "other"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("*  halvrin"), std::string::npos);
}

TEST(EnvCommands, ACorruptFileIsReportedAndListStillRunsButNothingOverwritesIt) {
  Runner r;
  r.use_instance("http://127.0.0.1:9", "kept");
  // Cut off right after the fourth line's opening brace, where a key has to follow; the expected
  // message names that line.
  const std::string truncated =
      "{\n  \"current\": \"kept\",\n  \"environments\": {\n    \"kept\": {";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next run reads it.
  std::ofstream(r.home() / "config") << truncated;
  const std::string message = "orva: error: " + (r.home() / "config").string() +
                              " is not valid JSON (line 4: expected a string as object key (end "
                              "of input)) — move it aside and run `orva env add` again\n";
  RunResult list = r.run({"env", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.out.find("*  halvrin"), std::string::npos) << list.out;
  EXPECT_EQ(list.err, message);

  // These commands rewrite the file. Taking a damaged one for empty would lose the entries it
  // still holds, so each must stop with the same message.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"env", "add", "new", "--url", "http://n"},
        {"env", "use", "local"},
        {"env", "remove", "kept"}}) {
    RunResult res = r.run(words);
    EXPECT_EQ(res.status, 1) << words[1];
    EXPECT_EQ(res.err, message) << words[1];
  }
  std::ifstream kept(r.home() / "config");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), truncated);
}

TEST(EnvCommands, AddRefusesAnEmptyBlankOrControlCharacterName) {
  Runner r;
  // Besides empty and blank names, this tries an escape sequence, a tab and the control character
  // U+009B in its two-byte UTF-8 form. The error must not send the raw escape back to the
  // terminal.
  for (const std::string name : {"", "   ", "a\x1b[2Jb", "tab\there", "c1\xc2\x9b"}) {
    RunResult res = r.run({"env", "add", name, "--url", "http://x"});
    EXPECT_EQ(res.status, 2) << name;
    EXPECT_EQ(res.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(res.err.rfind("orva: error: the environment name ", 0), 0u) << res.err;
  }
  EXPECT_FALSE(std::filesystem::exists(r.home() / "config"));
}

TEST(EnvCommands, RacingAddsKeepEveryEntry) {
  Runner r;
  constexpr int PAIRS = 50;
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes only its own element and needs no lock. The -1 shows
  // up as a failure if a run never stored its status.
  std::vector<int> statuses(2 * PAIRS, -1);
  // Holds the threads until all 100 have arrived, so that the adds really overlap.
  std::latch start(2 * PAIRS);
  for (int i = 0; i < 2 * PAIRS; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = r.run({"env", "add", "e" + std::to_string(i), "--url", "http://h"}).status;
    });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 0);
  RunResult list = r.run({"env", "list", "-o", "json"});
  ASSERT_EQ(list.status, 0) << list.err;
  // 100 added plus 3 makes 103. Two runs that read the same old file and wrote it back in turn
  // would lose an entry and lower the count.
  EXPECT_EQ(json::parse(list.out).size(), 2u * PAIRS + 3);  // and the three defaults
}

}  // namespace
}  // namespace vantrel::testing
