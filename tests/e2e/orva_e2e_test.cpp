// The built orva binary, run as a user would: a fresh environment, stdout and stderr to files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

struct Outcome {
  // Keeps -1 for a process that did not exit normally, for instance one ended by a signal.
  int status = -1;
  std::string out, err;
};

class OrvaBinary : public ::testing::Test {
 protected:
  TempDir dir;

  // Runs the binary through the shell with an otherwise empty environment. The env text goes in
  // unquoted after the fixed assignments, so it may hold further assignments or a whole wrapper
  // command that receives the binary as its argument. Each argument is put in single quotes and so
  // must not contain one itself. Every call overwrites the files out and err of the one before.
  Outcome orva(const std::vector<std::string>& args, const std::string& env = "") {
    const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
    std::string bin = std::string(bin_dir != nullptr ? bin_dir : ORVA_BINARY_DIR) + "/orva";
    std::string cmd = "env -i PATH=/usr/bin:/bin HOME='" + dir.path().string() + "' ORVA_HOME='" +
                      (dir.path() / "home").string() + "' " + env + " '" + bin + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " </dev/null >'" + (dir.path() / "out").string() + "' 2>'" +
           (dir.path() / "err").string() + "'";
    int raw = std::system(cmd.c_str());
    Outcome r;
    // std::system returns a wait status, not an exit code, so it has to be unpacked first.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir.path() / "out");
    r.err = read_file(dir.path() / "err");
    return r;
  }
};

TEST_F(OrvaBinary, Version) {
  Outcome r = orva({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "orva 2.5.0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(OrvaBinary, NoCommandIntoAFilePrintsHelpAndExitsOne) {
  Outcome r = orva({});
  EXPECT_EQ(r.status, 1);
  // With position 0, rfind can match just at the start, which makes this a test for a prefix.
  EXPECT_EQ(r.out.rfind("usage: orva [OPTIONS] COMMAND\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  env "), std::string::npos);
}

TEST_F(OrvaBinary, UnknownCommandIsAUsageError) {
  Outcome r = orva({"frobnicate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("orva: error: "), std::string::npos) << r.err;
}

TEST_F(OrvaBinary, OutputThatCannotBeWrittenIsAnErrorAndABrokenPipeStaysQuiet) {
  const std::string bin =
      std::string(std::getenv("ORVA_TEST_BIN_DIR") ? std::getenv("ORVA_TEST_BIN_DIR")
                                                   : ORVA_BINARY_DIR) +
      "/orva";
  // Built by hand because the orva helper sends standard output to a file, and here it must go
  // elsewhere.
  const std::string base = "env -i PATH=/usr/bin:/bin HOME='" + dir.path().string() +
                           "' ORVA_HOME='" + (dir.path() / "home").string() + "' '" + bin + "'";
  const std::string err_file = (dir.path() / "err").string();
  for (const std::string words : {"env list", "env list -o json", "--version"}) {
    // /dev/full accepts being opened and fails each write for lack of space. Output this short may
    // sit in a buffer until the end, so the failure has to be noticed at the final flush as well.
    int raw = std::system((base + " " + words + " >/dev/full 2>'" + err_file + "'").c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << words;
    EXPECT_EQ(read_file(err_file), "orva: error: cannot write output: No space left on device\n")
        << words;
  }
  // A reader that stops early ends orva by its signal, as it does any program, and says nothing.
  int raw =
      std::system((base + " completion bash 2>'" + err_file + "' | head -c 1 >/dev/null").c_str());
  (void)raw;
  // The status of a pipeline is that of its last command, head, and says nothing about orva, so
  // the check rests on standard error alone.
  EXPECT_EQ(read_file(err_file), "");
}

TEST_F(OrvaBinary, AddedEnvironmentIsListed) {
  Outcome add = orva({"env", "add", "prod", "--url", "https://prod.example/", "--use"});
  EXPECT_EQ(add.status, 0) << add.err;
  // The message repeats the URL as it was typed, while the listing below shows it stored without
  // the final slash.
  EXPECT_EQ(add.err, "Added prod (https://prod.example/) and switched to it.\n");

  Outcome list = orva({"env", "list", "-o", "json"});
  ASSERT_EQ(list.status, 0) << list.err;
  json::Value listed = json::parse(list.out);
  // Three defaults plus prod; sorted by name, prod comes last, at index 3.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(json::write_compact(listed.at(3)),
            "{\"current\": true, \"logged_in\": false, \"name\": \"prod\", \"url\": "
            "\"https://prod.example\"}");
}

TEST_F(OrvaBinary, OrvaDebugLetsAnUnexpectedFailureEndTheProcessWithItsTrace) {
  std::filesystem::create_directories(dir.path() / "home" / "config");  // cannot be read
  Outcome plain = orva({"env", "list"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err.rfind("orva: error: ", 0), 0u) << plain.err;
  EXPECT_NE(plain.err.find("(ORVA_DEBUG=1 for a traceback)\n"), std::string::npos) << plain.err;

  Outcome debug = orva({"env", "list"}, "ORVA_DEBUG=1");
  // Both runs exit with 1, so the start of the message is what tells them apart. A process ended
  // by an abort signal would give -1 here.
  EXPECT_EQ(debug.status, 1);
  EXPECT_EQ(debug.err.rfind("orva: uncaught ", 0), 0u) << debug.err;
  EXPECT_NE(debug.err.find("\ncall trace:\n"), std::string::npos);
}

TEST_F(OrvaBinary, AFailedWriteLeavesNoTemporaryEvenUnderOrvaDebug) {
  // No file may grow past 0 bytes (and the signal for trying is ignored): the write fails.
  const std::string no_room = "sh -c 'trap \"\" XFSZ; ulimit -f 0; exec \"$0\" \"$@\"'";
  for (const std::string debug : {"", "ORVA_DEBUG=1"}) {
    // env starts the wrapper shell, where the binary is $0 and its arguments are $@. The exec
    // keeps the size limit and the ignored signal in force, so a write returns an error instead of
    // killing the process.
    Outcome r = orva({"env", "add", "x", "--url", "http://x"}, debug + " " + no_room);
    EXPECT_EQ(r.status, 1);  // (stderr is a file here too, so the message cannot be written)
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "home")) {
      // The lock file may stay. Anything else, a config file included, would be the trace of a
      // failed save.
      if (e.path().filename() != ".lock") names.push_back(e.path().filename().string());
    }
    EXPECT_TRUE(names.empty()) << names.front();
  }
}

}  // namespace
}  // namespace vantrel::testing
