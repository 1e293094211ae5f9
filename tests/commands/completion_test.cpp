#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "cli/commands/completion.h"
#include "cli/entry/main_entry.h"
#include "support/runner.h"
#include "support/temp_dir.h"

namespace vantrel::testing {
namespace {

// COMPREPLY of the generated script in a real bash, for the words typed (the last one is the
// word under the cursor), one reply per line.
std::string complete_in_bash(const std::string& script, const std::vector<std::string>& words) {
  TempDir dir;
  std::string array;
  // Single quotes keep an empty word as an array element of its own. A word that itself holds a
  // single quote would break the script.
  for (const auto& w : words) array += " '" + w + "'";
  // Stands in for bash's own completion call: it sets the typed words and the cursor index, then
  // calls _orva directly. For orva, env and an empty word the index is 2. At least one word is
  // needed, since size() - 1 would wrap around on an empty list.
  std::filesystem::path file = dir.write(
      "check.sh", script + "\nCOMP_WORDS=(" + array +
                      ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                      "\n_orva\nfor w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done\n");
  // Startup files are skipped so that personal settings can't change the replies, and stderr is
  // merged in so that a bash error spoils the comparison instead of going unseen.
  std::string cmd = "bash --norc --noprofile '" + file.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  return out;
}

std::string bash_script() {
  Runner r;
  RunResult res = r.run({"completion", "bash"});
  EXPECT_EQ(res.status, 0) << res.err;
  return res.out;
}

TEST(Completion, BashOffersTheNodeOfThePathTyped) {
  std::string script = bash_script();
  EXPECT_EQ(complete_in_bash(script, {"orva", "env", ""}), "list\nuse\nadd\nremove\n--help\n");
  EXPECT_EQ(complete_in_bash(script, {"orva", "env", "add", ""}),
            "--help\n--jq\n--output\n--url\n--use\n");
  EXPECT_EQ(complete_in_bash(script, {"orva", "env", "add", "prod", "--u"}), "");
  EXPECT_EQ(complete_in_bash(script, {"orva", "env", "r"}), "remove\n");
  EXPECT_EQ(complete_in_bash(script, {"orva", "-v", "env", "--"}), "--help\n");
  // An option's value becomes part of the path, which names no node.
  EXPECT_EQ(complete_in_bash(script, {"orva", "--env", "prod", ""}), "");

  std::string top = complete_in_bash(script, {"orva", ""});
  EXPECT_EQ(top.rfind("auth\n", 0), 0u) << top;
  EXPECT_NE(top.find("\n--token\n"), std::string::npos) << "hidden options are completed";
  EXPECT_NE(top.find("\ncompletion\napi\nhelp\nvtl\n"), std::string::npos) << top;
}

TEST(Completion, ScriptLinesFollowTheTree) {
  cli::Parser p = cli::build_parser();
  std::string script = cli::_bash_completion(cli::_command_tree(*p.app));
  std::istringstream lines(script);
  std::vector<std::string> all;
  for (std::string l; std::getline(lines, l);) all.push_back(l);
  ASSERT_GT(all.size(), 13u);
  EXPECT_EQ(all.front(), "# bash completion for orva");
  EXPECT_EQ(all[9].rfind("    \"\") words=\"", 0), 0u);
  EXPECT_NE(
      all[9].find(
          " --env --help --jq --no-color --output --timeout --token --url --verbose --version\";;"),
      std::string::npos)
      << all[9];
  EXPECT_NE(
      std::find(all.begin(), all.end(), "    \"env\") words=\"list use add remove --help\";;"),
      all.end());
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "    \"env add\") words=\"--help --jq --output --url --use\";;"),
            all.end());
  EXPECT_EQ(all.back(), "complete -F _orva orva");
  EXPECT_EQ(all[all.size() - 2], "}");
  EXPECT_EQ(script.back(), 'a');  // no final line break; the command adds one
}

TEST(Completion, ZshWrapsTheBashScript) {
  Runner r;
  RunResult zsh = r.run({"completion", "zsh"});
  EXPECT_EQ(zsh.status, 0);
  EXPECT_EQ(zsh.out,
            "#compdef orva\nautoload -U +X bashcompinit && bashcompinit\n" + bash_script());
}

TEST(Completion, OtherShellsAreAUsageError) {
  Runner r;
  RunResult res = r.run({"completion", "fish"});
  // Nothing may reach stdout here, because users pass that output to eval or source.
  EXPECT_EQ(res.status, 2);
  EXPECT_EQ(res.out, "");
  res = r.run({"completion", "--help"});
  EXPECT_EQ(res.status, 0);
  EXPECT_NE(res.out.find(
                "eval \"$(orva completion zsh)\" in ~/.zshrc, or source <(orva completion bash)."),
            std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
