// The built orva-sandbox binary as a child process on an ephemeral loopback port, for tests
// that drive the built binaries against it. Started with --port 0 --pace 0 (no built-in
// delays); its start-up lines give the URL, the seeded password and the service account.
// The destructor ends it with SIGTERM and waits. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrel::testing {

class SandboxProcess {
 public:
  // Throws std::runtime_error when the binary cannot start or prints no address in time.
  explicit SandboxProcess(const std::vector<std::string>& extra_args = {});
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  const std::string& url() const { return url_; }                  // "http://127.0.0.1:PORT"
  const std::string& password() const { return password_; }        // the seeded user's
  const std::string& service_account() const { return service_; }  // "svc/ci:SECRET"
  const std::string& startup() const { return startup_; }          // the lines it printed first
  // Sends SIGTERM and waits: the exit status (128 + signal when killed).
  int stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string url_, password_, service_, startup_;
};

// The path of a built binary (ORVA_TEST_BIN_DIR, else the build directory).
std::string built_binary(const std::string& name);

}  // namespace vantrel::testing
