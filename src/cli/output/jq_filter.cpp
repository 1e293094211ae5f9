#include "cli/output/jq_filter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/base/interrupt.h"
#include "cli/base/unique_fd.h"

extern "C" {
#include <jq.h>
}

extern char** environ;

// AddressSanitizer reserves its memory up front and dies on a failed map instead of failing the
// allocation, so a limit on the data segment cannot bound the child there; the parent's watch
// on the child's resident memory still does.
#if defined(__SANITIZE_ADDRESS__)
#define ORVA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVA_UNDER_ASAN 1
#endif
#endif

namespace vantrel::cli {

namespace {

// The text of a message value jq hands to its error callback or stores in an invalid.
std::string message_text(jv msg) {
  std::string text;
  if (jv_get_kind(msg) == JV_KIND_STRING) {
    text = jv_string_value(msg);
    jv_free(msg);
  } else {
    jv dumped = jv_dump_string(msg, 0);
    text = jv_string_value(dumped);
    jv_free(dumped);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void collect_error(void* data, jv msg) {
  auto* errors = static_cast<std::vector<std::string>*>(data);
  errors->push_back(message_text(jq_format_error(msg)));
}

// A libjq state, torn down on every path.
struct Compiled {
  jq_state* jq = nullptr;
  std::vector<std::string> errors;
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    if (jq != nullptr) jq_teardown(&jq);
  }
};

// Compiles `program` into `c`: "" when it compiled, else jq's message.
std::string compile(Compiled& c, const std::string& program) {
  c.jq = jq_init();
  if (c.jq == nullptr) return "jq: cannot start";
  jq_set_error_cb(c.jq, collect_error, &c.errors);
  if (jq_compile(c.jq, program.c_str())) return "";
  std::string message;
  for (const std::string& e : c.errors) {
    if (!message.empty()) message += "; ";
    message += e;
  }
  return message.empty() ? "jq: the program does not compile" : message;
}

// The pipe from the child carries records: a tag byte (RESULT or FAILURE, whose text is the
// failure's message), the text's length as 8 bytes in this machine's order, then the text.
constexpr char RESULT = 'r';
constexpr char FAILURE = 'e';
constexpr std::size_t HEAD = 9;

// The child's records gather here and are written when the buffer fills, and by a timer tick
// otherwise, so that a result followed by a long computation still arrives at once. The tick
// writes only while the main flow is outside put(); both use nothing but write(2).
struct ChildOut {
  int fd = -1;
  volatile sig_atomic_t busy = 0;
  volatile std::size_t len = 0;
  char buf[1 << 16];
};
ChildOut child_out;  // touched in the child only

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ::_exit(3);  // the parent has gone
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

extern "C" void on_tick(int) {
  if (child_out.busy != 0 || child_out.len == 0) return;
  const int saved = errno;
  write_all(child_out.fd, child_out.buf, child_out.len);
  child_out.len = 0;
  errno = saved;
}

void put(char tag, const char* data, std::size_t n) {
  ChildOut& o = child_out;
  o.busy = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  char head[HEAD];
  head[0] = tag;
  const std::uint64_t size = n;
  std::memcpy(head + 1, &size, sizeof size);
  std::size_t len = o.len;
  if (len + HEAD + n > sizeof o.buf) {
    write_all(o.fd, o.buf, len);
    len = 0;
  }
  if (HEAD + n > sizeof o.buf) {
    write_all(o.fd, head, HEAD);
    write_all(o.fd, data, n);
  } else {
    std::memcpy(o.buf + len, head, HEAD);
    std::memcpy(o.buf + len + HEAD, data, n);
    len += HEAD + n;
  }
  o.len = len;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  o.busy = 0;
}

[[noreturn]] void finish(int status) {
  child_out.busy = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  write_all(child_out.fd, child_out.buf, child_out.len);
  ::_exit(status);
}

[[noreturn]] void fail(const std::string& message) {
  put(FAILURE, message.data(), message.size());
  finish(1);
}

// The child: runs the filter and writes its results to `fd`, then ends. Everything it needs was
// made before the fork; it shares nothing with the parent but the pipe.
[[noreturn]] void run_child(int fd, pid_t parent, const std::string& program,
                            std::string_view input, char** env, std::size_t data_limit) {
#ifdef __linux__
  // A filter that never writes would outlive a parent that was killed: it goes with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (::getppid() != parent) ::_exit(1);
  // Ctrl-C, and a parent that stopped reading, end this process whatever the parent does.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // jq's own words (it prints one before aborting when memory runs out) are not for the user.
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  environ = env;
  if (data_limit > 0) {
    const rlimit limit{data_limit, data_limit};
    ::setrlimit(RLIMIT_DATA, &limit);
  }
  child_out.fd = fd;
  struct sigaction tick {};
  tick.sa_handler = on_tick;
  sigemptyset(&tick.sa_mask);
  tick.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &tick, nullptr);
  const itimerval every{{0, 20'000}, {0, 20'000}};
  ::setitimer(ITIMER_REAL, &every, nullptr);

  Compiled c;
  const std::string error = compile(c, program);  // again: $ENV is bound when compiling
  if (!error.empty()) fail(error);
  jv value = jv_parse_sized(input.data(), static_cast<int>(input.size()));
  if (!jv_is_valid(value))
    fail("jq: error: the payload is not JSON to jq: " + message_text(jv_invalid_get_msg(value)));
  jq_start(c.jq, value, 0);
  for (;;) {
    jv result = jq_next(c.jq);
    if (!jv_is_valid(result)) {
      if (!jv_invalid_has_msg(jv_copy(result))) break;
      fail("jq: error: " + message_text(jv_invalid_get_msg(result)));
    }
    if (jv_get_kind(result) == JV_KIND_STRING) {
      put(RESULT, jv_string_value(result),
          static_cast<std::size_t>(jv_string_length_bytes(jv_copy(result))));
      jv_free(result);
    } else {
      jv dumped = jv_dump_string(result, 0);
      put(RESULT, jv_string_value(dumped), std::strlen(jv_string_value(dumped)));
      jv_free(dumped);
    }
  }
  finish(0);
}

// Field `index` of /proc/{who}/statm (a count of pages), in bytes; 0 when it cannot be read.
std::size_t statm_bytes(const std::string& who, int index) {
  std::ifstream in("/proc/" + who + "/statm");
  std::size_t pages = 0;
  for (int i = 0; i <= index && in >> pages; ++i) {
  }
  return in ? pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The child of one run: killed and reaped on every way out of run().
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void kill() const { ::kill(pid_, SIGKILL); }
  // Waits for its end: the wait status.
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

// Whether an end without a message of its own is the filter running out of memory: jq aborts
// when an allocation fails, the sanitizer's allocator exits, and the kernel kills.
bool out_of_memory(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status) != 0;
  const int sig = WTERMSIG(status);
  return sig == SIGABRT || sig == SIGKILL || sig == SIGSEGV || sig == SIGBUS;
}

constexpr auto WATCH_EVERY = std::chrono::milliseconds(50);

}  // namespace

JqFilter::JqFilter(std::string program) : program_(std::move(program)) {
  Compiled c;
  const std::string error = compile(c, program_);
  if (!error.empty()) throw JqError(error);
}

void JqFilter::run(std::string_view input, const JqLimits& limits,
                   const std::function<void(std::string_view result)>& on_result,
                   const std::function<void()>& on_batch) const {
  if (input.size() > static_cast<std::size_t>(INT_MAX))
    throw JqError("jq: error: the payload is too large for jq");
  std::vector<std::string> env_text = limits.environment;
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::size_t data_limit = 0;
#ifndef ORVA_UNDER_ASAN
  data_limit = statm_bytes("self", 5) + limits.max_memory;
#endif
  const std::size_t resident_limit = statm_bytes("self", 1) + limits.max_memory;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw JqError(std::string("jq: cannot start: ") + std::strerror(errno));
  UniqueFd from_child(fds[0]);
  UniqueFd to_parent(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw JqError(std::string("jq: cannot start: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);  // so that a parent gone ends the child's writes
    run_child(fds[1], parent, program_, input, env.data(), data_limit);
  }
  Child child(pid);
  (void)to_parent.close();

  std::string pending, failure;
  bool failed = false;
  char buf[1 << 16];
  auto next_watch = std::chrono::steady_clock::now() + WATCH_EVERY;
  for (;;) {
    const bool ready = wait_readable_for(from_child.get(), WATCH_EVERY);
    if (std::chrono::steady_clock::now() >= next_watch) {
      next_watch = std::chrono::steady_clock::now() + WATCH_EVERY;
      if (statm_bytes(std::to_string(child.pid()), 1) > resident_limit) {
        child.kill();
        (void)child.reap();
        throw JqError("jq: cannot allocate memory");
      }
    }
    if (!ready) continue;
    const ssize_t n = ::read(from_child.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw JqError(std::string("jq: cannot read the results: ") + std::strerror(errno));
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t at = 0;
    while (pending.size() - at >= HEAD) {
      std::uint64_t size;
      std::memcpy(&size, pending.data() + at + 1, sizeof size);
      if (pending.size() - at - HEAD < size) break;
      const std::string_view text(pending.data() + at + HEAD, size);
      if (pending[at] == RESULT) {
        on_result(text);
      } else {
        failure = text;
        failed = true;
      }
      at += HEAD + size;
    }
    pending.erase(0, at);
    if (on_batch) on_batch();
  }
  const int status = child.reap();
  check_interrupt();  // a Ctrl-C that ended the child ends the run
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (failed) throw JqError(failure);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) throw Interrupted();
  if (out_of_memory(status)) throw JqError("jq: cannot allocate memory");
  throw JqError(std::string("jq: the filter was ended by ") + ::strsignal(WTERMSIG(status)));
}

}  // namespace vantrel::cli
