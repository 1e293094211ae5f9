// The streams, terminal flags and environment one command runs with.
//
// Every command and helper reads and writes through a Console, so a test runs a whole command
// in-process with captured streams, a chosen environment and chosen terminal flags. The real
// entry binds one to the process (Console::process()), and then set()/unset() also change the
// process environment, so child processes inherit the change.
//
// A Console is used by one thread at a time; the streams are not synchronised.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantrel::cli {

// What the output layer must recognise in the text it prints, shared by every thread that
// prints through one Console (see redact() and paint() in output.h).
struct OutputMarks {
  std::mutex mu;
  std::vector<std::string> secrets;         // the credentials in use: shown as "***"
  std::unordered_set<std::string> painted;  // texts orva itself painted
  // The member name that marks a table cell of orva's own wording (own_cell()): random, made
  // on first use, and never sent anywhere, so that no value from the instance can carry it.
  std::string own_key;
};
class JqFilter;

class Console {
 public:
  // Reads one line (without its line break) with echo off, after showing `prompt`; nullopt at
  // end of input. Bound to the terminal for the process console; tests supply their own.
  using HiddenReader = std::function<std::optional<std::string>(const std::string& prompt)>;

  // A console over the given streams and environment; nothing is bound to the process.
  Console(std::istream& in, std::ostream& out, std::ostream& err,
          std::map<std::string, std::string> env);
  // The console of this process: std::cin/cout/cerr, isatty() of fds 0 to 2, the process
  // environment, and a hidden reader that turns terminal echo off (restored on every path).
  static Console& process();
  // One line from the terminal `fd` with echo off, after writing `prompt` to `err`; the
  // terminal's mode is restored on every path out. nullopt at end of input; throws Interrupted
  // on Ctrl-C (the handler of interrupt.h makes the read return early).
  static std::optional<std::string> read_hidden(int fd, std::ostream& err,
                                                const std::string& prompt);

  std::istream& in() { return *in_; }
  std::ostream& out() { return *out_; }
  std::ostream& err() { return *err_; }

  // The descriptor behind in(): 0 for the process console, -1 for a test's stream. A reader
  // that must wake on Ctrl-C while stdin blocks waits on it (nothing else may have read in()).
  int in_fd = -1;
  bool stdin_is_tty = false;
  bool stdout_is_tty = false;
  bool stderr_is_tty = false;

  // The variable's value, or nullopt when unset (an empty value is set).
  std::optional<std::string> get(std::string_view name) const;
  // The value, or "" when unset.
  std::string get_or_empty(std::string_view name) const;
  // True when the variable is set to a non-empty value.
  bool is_set_nonempty(std::string_view name) const;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  const std::map<std::string, std::string>& environment() const { return env_; }

  HiddenReader hidden_reader;
  // The errno of the first failed write to out(), 0 when there was none or its reason is not
  // known (the process console reports it; a test's stream may not).
  std::function<int()> out_error;
  // Why writing to out() failed, in the system's words ("Input/output error" when not known).
  std::string out_failure() const;
  // Set once an error's message says that out() failed and why, so that the entry does not say
  // it a second time.
  bool out_failure_told = false;

  // A secret of this run (a token, a password, a client secret): no error or note shows it.
  void add_secret(const std::string& secret);
  OutputMarks& marks() const { return *marks_; }
  // Set while a progress line is drawn on stderr: removes it, so that a note starts on a
  // clean line (the progress line is drawn again at its next update).
  std::function<void()> clear_status;
  // The --jq program of this run, or null: every JSON payload printed goes through it.
  std::shared_ptr<JqFilter> jq;

 private:
  std::istream* in_;
  std::ostream* out_;
  std::ostream* err_;
  std::map<std::string, std::string> env_;
  bool bound_to_process_ = false;
  std::shared_ptr<OutputMarks> marks_ = std::make_shared<OutputMarks>();
};

}  // namespace vantrel::cli
