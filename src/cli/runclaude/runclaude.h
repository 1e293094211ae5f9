// Starting Claude Code with its model calls routed through the instance's AI gateway.
//
// orva does three things: it makes sure no Claude Code settings file would send the calls
// around the gateway, it obtains an agent's gateway token, and it starts Claude Code in the
// foreground with ANTHROPIC_BASE_URL and ANTHROPIC_AUTH_TOKEN pointing it at the gateway.
// Everything here but launch() is a pure function of its inputs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.h"

namespace vantrel::cli::runclaude {

constexpr const char* GATEWAY_PATH = "/api/gateway/anthropic";

// A Claude Code switch to a cloud provider and the variable that sets that provider's base URL.
struct CloudMode {
  const char* flag;
  const char* base_var;
};
extern const std::vector<CloudMode> CLOUD_MODES;
// Variables never passed on from orva's own environment, in order.
extern const std::vector<std::string> CLEARED;

// Truthy unless the text, trimmed and lower-cased, is "", "0", "false", "no", "off" or
// "none"; JSON true is truthy, false and null are not.
bool _truthy(const json::Value& v);

// The settings files that can apply to a run in `cwd`, in the order they are checked.
std::vector<std::filesystem::path> settings_files(const std::filesystem::path& cwd,
                                                  const std::filesystem::path& home);

struct SettingsVerdict {
  std::vector<std::string> refusals;
  std::vector<std::string> warnings;
};
// Reads each existing file and reports what would route around `gateway_url`.
SettingsVerdict check_settings(const std::vector<std::filesystem::path>& files,
                               const std::string& gateway_url);

using Environment = std::map<std::string, std::string>;
struct ChildEnv {
  Environment env;
  std::vector<std::string> cleared;  // names removed that were set non-empty, for the note
};
// `base` without CLEARED, with the two gateway variables set.
ChildEnv child_env(const Environment& base, const std::string& gateway_url,
                   const std::string& token);

// The executable: `explicit_bin` when it names an existing file or a command on PATH; else
// claude on PATH (full path); else ~/.claude/local/claude; else "".
std::string find_claude(const std::string& explicit_bin, const Environment& env);

// Starts argv[0] (resolved on env's PATH when it has no "/") in the foreground with `env`,
// waits, and returns its exit status (128 + signal when a signal ended it). On Ctrl-C while
// waiting the child is ended and Interrupted is thrown. Throws std::system_error when the
// child cannot be started.
int launch(const std::vector<std::string>& argv, const Environment& env);

}  // namespace vantrel::cli::runclaude
