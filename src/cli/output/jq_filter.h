// A jq program (libjq) for --jq: filters the JSON payload a command prints.
//
// The program is compiled once when the filter is made, so a bad one is refused before any
// request. Each run happens in a child process of its own, because libjq offers no way to stop
// a filter that never returns (`def f: f; f`) and no bound on what it builds: the parent waits
// on the child's results where Ctrl-C can end the wait (the child is then killed), watches the
// child's memory, and hands on each result as it arrives, so an endless stream of results costs
// no memory here. The child sees only the environment it is given (what $ENV and `env` read).
//
// One JqFilter is used by one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

// A program that does not compile, or a failure while it runs; what() is jq's own message, or
// "jq: cannot allocate memory" when the run passed its memory limit.
class JqError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JqLimits {
  // The most memory the run may take beyond what this process holds when it starts.
  std::size_t max_memory = std::size_t{256} << 20;
  // "NAME=value" entries: the whole environment the program sees.
  std::vector<std::string> environment;
};

class JqFilter {
 public:
  // Compiles `program` to check it. Throws JqError with jq's message when it does not compile.
  explicit JqFilter(std::string program);

  // Runs the program over the JSON text `input` and hands each result to `on_result` as it
  // arrives: a string as its raw text, any other value in jq's compact form. `on_batch` is
  // called after each batch of results (the moment to flush what was written). Throws JqError
  // when the run fails (the results before the failure were handed on already), and
  // Interrupted on Ctrl-C; the child process is gone by then on every path.
  void run(std::string_view input, const JqLimits& limits,
           const std::function<void(std::string_view result)>& on_result,
           const std::function<void()>& on_batch = {}) const;

 private:
  std::string program_;
};

}  // namespace vantrel::cli
