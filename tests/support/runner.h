// Runs main_entry in-process, as a user at a terminal or a pipeline would, with captured
// streams, a chosen environment, stdin and terminal flags, and a temporary ORVA_HOME.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantrel::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to the runner's base environment
  std::string stdin_text;
  bool stdin_tty = false;
  bool stdout_tty = false;
  bool stderr_tty = false;
  // Lines answered to hidden prompts, in order (the prompt text goes to the captured stderr).
  std::vector<std::string> hidden_lines;
  // The hidden prompt after those lines ends as Ctrl-C ends it at a terminal.
  bool ctrl_c_at_hidden_prompt = false;
};

class Runner {
 public:
  // A fresh ORVA_HOME in a temporary directory; the base environment holds ORVA_HOME, HOME
  // (also temporary), PATH, and BROWSER set to a recorder (never a real browser). Nothing of
  // the real process environment leaks in (no ORVA_TOKEN, ORVA_ENV...).
  Runner();

  RunResult run(const std::vector<std::string>& words, const RunOptions& opts = {});

  // Adds an environment named `name` pointing at `url` and makes it current; with a token,
  // stores it as that environment's credential.
  void use_instance(const std::string& url, const std::string& name = "test",
                    const std::optional<std::string>& token = "tok-test");

  const std::filesystem::path& home() const { return home_.path(); }
  std::map<std::string, std::string>& base_env() { return base_env_; }
  // URLs the BROWSER recorder was given, in order.
  std::vector<std::string> opened_urls() const;

 private:
  TempDir home_;
  TempDir user_home_;
  std::map<std::string, std::string> base_env_;
};

}  // namespace vantrel::testing
