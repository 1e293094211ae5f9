/*
 * Builds a console over string streams and hands it to the command line's entry point, then
 * returns the status and the captured text. Each run gets its own console and its own copy of the
 * environment, while the temporary directories last as long as the Runner, so files left by one
 * run are there for the next.
 */
#include "support/runner.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <sys/stat.h>

#include "cli/base/console.h"
#include "cli/base/interrupt.h"
#include "cli/entry/main_entry.h"
#include "cli/store/config.h"
#include "vantrel/json/value.h"

namespace vantrel::testing {
namespace {

// The file in the temporary HOME that the browser script appends to and opened_urls() reads.
constexpr const char* URL_LOG = "opened_urls";

}  // namespace

Runner::Runner() {
  base_env_["ORVA_HOME"] = home_.path().string();
  base_env_["HOME"] = user_home_.path().string();
  const char* path = std::getenv("PATH");
  base_env_["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
  // A stand-in browser that records the URL it is asked to open.
  std::filesystem::path log = user_home_.path() / URL_LOG;
  // Appends one line per call, which keeps the URLs in order. The script must be made executable
  // to be started by its path.
  std::filesystem::path browser =
      user_home_.write("browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  ::chmod(browser.c_str(), 0755);
  base_env_["BROWSER"] = browser.string();
}

RunResult Runner::run(const std::vector<std::string>& words, const RunOptions& opts) {
  std::map<std::string, std::string> env = base_env_;
  // A run's own entries override the base ones, for that run only.
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::istringstream in(opts.stdin_text);
  std::ostringstream out, err;
  cli::Console con(in, out, err, std::move(env));
  con.stdin_is_tty = opts.stdin_tty;
  con.stdout_is_tty = opts.stdout_tty;
  con.stderr_is_tty = opts.stderr_tty;
  std::size_t next_line = 0;
  // With one hidden line, the first prompt gets it and the second gets nullopt, or Interrupted
  // when Ctrl-C is asked for.
  con.hidden_reader = [&](const std::string& prompt) -> std::optional<std::string> {
    err << prompt;
    if (next_line >= opts.hidden_lines.size()) {
      if (opts.ctrl_c_at_hidden_prompt) throw cli::Interrupted();
      return std::nullopt;
    }
    return opts.hidden_lines[next_line++];
  };
  // The interrupt state is not part of the console, so one left by an earlier run has to be
  // cleared.
  cli::clear_interrupt();
  RunResult r;
  r.status = cli::main_entry(con, words);
  r.out = out.str();
  r.err = err.str();
  return r;
}

void Runner::use_instance(const std::string& url, const std::string& name,
                          const std::optional<std::string>& token) {
  std::istringstream in;
  // What the configuration calls print goes to these local streams and is dropped.
  std::ostringstream out, err;
  cli::Console con(in, out, err, base_env_);
  cli::config::add_env(con, name, url);
  cli::config::use_env(con, name);
  if (token) {
    json::Value entry = json::Value::object();
    entry.member("token") = *token;
    entry.member("kind") = cli::config::token_kind(*token);
    entry.member("user") = "";
    entry.member("url") = url;
    entry.member("saved_at") =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    cli::config::save_credential(con, name, entry);
  }
}

std::vector<std::string> Runner::opened_urls() const {
  // A missing log reads as empty text, so no opened URL gives an empty list.
  std::istringstream lines(read_file(user_home_.path() / URL_LOG));
  std::vector<std::string> urls;
  for (std::string line; std::getline(lines, line);) urls.push_back(line);
  return urls;
}

}  // namespace vantrel::testing
