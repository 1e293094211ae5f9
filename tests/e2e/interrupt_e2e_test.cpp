// The built binaries while they run: Ctrl-C (a real SIGINT) ends work that would never end on
// its own, and the process listing never shows a secret option's value.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_instance.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

// A built binary running in the background: stdin /dev/null, stdout a pipe the test reads,
// stderr a file.
class Running {
 public:
  Running(const std::string& binary, std::vector<std::string> args, const TempDir& home)
      : err_(home.path() / "err") {
    args.insert(args.begin(), built_binary(binary));
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                    "ORVA_HOME=" + (home.path() / ".orva").string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    ::close(out_);
  }

  pid_t pid() const { return pid_; }
  // The next line of its standard output, without the line feed; "" at its end.
  std::string line() {
    std::string text;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // Reads standard output to its end (so a blocked write goes on), then waits: the exit status,
  // or 128 + the signal that ended it.
  int wait() {
    char buf[1 << 16];
    while (::read(out_, buf, sizeof buf) > 0) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string err() const { return read_file(err_); }
  // Its arguments as a process listing reads them: words separated by NUL.
  std::string cmdline() const { return read_file("/proc/" + std::to_string(pid_) + "/cmdline"); }
  // The pids of its child processes.
  std::string children() const {
    const std::string id = std::to_string(pid_);
    return read_file("/proc/" + id + "/task/" + id + "/children");
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::filesystem::path err_;
};

TEST(Interrupt, CtrlCEndsAJqFilterThatNeverEndsAndTheFilterWithIt) {
  FakeInstance fake;
  fake.on("GET", "/api/agents", json::parse(R"({"agents": []})"));
  TempDir home;
  // Each prints a first result, so the filter is known to be running, and never ends.
  for (const std::string program : {"range(1e12)", "0, (def f: f; f)"}) {
    Running orva(
        "orva", {"--url", fake.url(), "--token", "t", "api", "/api/agents", "--jq", program}, home);
    EXPECT_EQ(orva.line(), "0") << program;
    std::istringstream children(orva.children());
    pid_t filter = 0;
    children >> filter;
    ASSERT_GT(filter, 0) << program;
    ASSERT_EQ(::kill(orva.pid(), SIGINT), 0);
    EXPECT_EQ(orva.wait(), 130) << program;
    EXPECT_EQ(orva.err(), "orva: interrupted\n");
    EXPECT_EQ(::kill(filter, 0), -1) << program;  // killed and reaped
  }
}

TEST(Interrupt, CtrlCEndsAReadOfABlockedFifoAndTheListingShowsNoToken) {
  FakeInstance fake;
  TempDir home;
  const std::string fifo = (home.path() / "body").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Running orva("orva",
               {"--token", "tok-secret-4321", "--url", fake.url(), "api", "-X", "POST", "/api/x",
                "--input", fifo},
               home);
  // Opening the writing end waits for orva to open the reading end: it is past its start-up.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string listed = orva.cmdline();
  EXPECT_EQ(listed.find("secret"), std::string::npos);
  EXPECT_NE(listed.find(std::string("--token\0***\0", 12)), std::string::npos);
  ASSERT_EQ(::kill(orva.pid(), SIGINT), 0);
  EXPECT_EQ(orva.wait(), 130);
  EXPECT_EQ(orva.err(), "orva: interrupted\n");
  ::close(writer);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(Interrupt, VtlsPasswordAndTokenDoNotShowInTheListing) {
  TempDir home;
  const std::string fifo = (home.path() / "policy.cedar").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Running vtl("vtl",
              {"--url", "http://127.0.0.1:1", "--user", "bob", "--password=pw-secret-987",
               "--token", "tok-secret-654", "policy", "validate", fifo},
              home);
  const int writer = ::open(fifo.c_str(), O_WRONLY);  // vtl is reading the policy file
  ASSERT_GE(writer, 0);
  const std::string listed = vtl.cmdline();
  EXPECT_EQ(listed.find("secret"), std::string::npos);
  EXPECT_NE(listed.find(std::string("--password=***\0", 15)), std::string::npos);
  EXPECT_NE(listed.find(std::string("--token\0***\0", 12)), std::string::npos);
  EXPECT_NE(listed.find(std::string("--user\0bob\0", 11)), std::string::npos);
  ::close(writer);
  EXPECT_EQ(vtl.wait(), 1);  // nothing listens on port 1
}

}  // namespace
}  // namespace vantrel::testing
