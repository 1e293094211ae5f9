/*
 * Starts the sandbox server with its stdout on a pipe and reads its start-up lines until the
 * needed values are in. The constructor cuts the URL, password and service account out of that
 * text, and `stop` ends the child and reaps it. The pid and the pipe's read end belong to the
 * object and are set to -1 once released.
 */
#include "support/sandbox_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantrel::testing {

namespace {

constexpr int STARTUP_MS = 30000;  // a sanitized build starts slowly on a busy machine

std::string after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t from = at + marker.size();
  return text.substr(from, text.find_first_of(" \n", from) - from);
}

}  // namespace

std::string built_binary(const std::string& name) {
  const char* dir = std::getenv("ORVA_TEST_BIN_DIR");
  return std::string(dir != nullptr ? dir : ORVA_BINARY_DIR) + "/" + name;
}

SandboxProcess::SandboxProcess(const std::vector<std::string>& extra_args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 copy on descriptor 1 stays open
  // there.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {built_binary("orva-sandbox"), "--port", "0", "--pace", "0"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, or read would never report end of file after the child exits.
  close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) {
    close(out_fd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  // Read until the service-account line, the last of the start-up lines.
  while (startup_.find("service account ") == std::string::npos || startup_.back() != '\n') {
    pollfd p{out_fd_, POLLIN, 0};
    // The limit applies to each wait, not to the whole start-up.
    if (poll(&p, 1, STARTUP_MS) <= 0) break;
    char buf[4096];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    startup_.append(buf, static_cast<std::size_t>(n));
  }
  url_ = after(startup_, "listening on ");
  password_ = after(startup_, "with the password ");
  service_ = after(startup_, "service account ");
  if (url_.empty() || password_.empty() || service_.empty()) {
    // A throwing constructor runs no destructor, so the child must be ended here.
    stop();
    throw std::runtime_error("orva-sandbox printed no address: " + startup_);
  }
}

int SandboxProcess::stop() {
  // A second call, such as the destructor's after an explicit stop, does nothing and returns -1.
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

SandboxProcess::~SandboxProcess() { stop(); }

}  // namespace vantrel::testing
