/*
 * Runs a program to its end and returns its exit status with everything it wrote. Standard streams
 * are redirected to files in a temporary directory, so the child can write any amount without the
 * parent having to drain a pipe. Both public functions share spawn_and_wait() and differ in
 * whether they supply input.
 */
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace vantrel::testing {

namespace {

ProcessResult spawn_and_wait(const std::vector<std::string>& argv,
                             const std::optional<std::vector<std::string>>& env,
                             const std::string* input) {
  if (argv.empty()) throw std::runtime_error("run_process: no program");
  TempDir capture;
  // Without input the child reads end of file at once instead of the test runner's own stdin.
  std::string in_path = "/dev/null";
  if (input != nullptr) in_path = capture.write("stdin", *input).string();
  std::string out_path = (capture.path() / "stdout").string();
  std::string err_path = (capture.path() / "stderr").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  std::vector<char*> args;
  // These pointers refer to the strings in argv, which outlive the spawn. The list must end with a
  // null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<char*> envp;
  // No env means the child inherits this process's environment; an empty vector gives it an empty
  // one.
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawnp returns the error number itself, so rc is used here and not errno.
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so EINTR just waits again.
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ProcessResult r;
  // Death by a signal is reported as shells do: signal 9 gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& env) {
  return spawn_and_wait(argv, env, nullptr);
}

ProcessResult run_process_with_input(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env,
                                     const std::string& input) {
  return spawn_and_wait(argv, env, &input);
}

}  // namespace vantrel::testing
