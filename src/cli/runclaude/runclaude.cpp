/*
 * Decides whether Claude Code would stay on the gateway, prepares its environment and runs it.
 * check_settings reads the files that settings_files names and sorts its findings into refusals,
 * where calls would miss the gateway or a file is unreadable, and warnings, where the gateway
 * token would be replaced. child_env builds the variables, find_claude picks the executable, and
 * launch spawns it and polls until it ends. Apart from the interrupt flag that launch polls, the
 * steps share no changing state, so acting on the verdict before launching is left to the caller.
 */
#include "cli/runclaude/runclaude.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/base/interrupt.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::runclaude {

// Each flag is paired with the base URL that decides whether it is acceptable: check_settings
// tolerates a flag that is on only when its own variable starts with the gateway URL.
const std::vector<CloudMode> CLOUD_MODES = {
    {"CLAUDE_CODE_USE_VERTEX", "ANTHROPIC_VERTEX_BASE_URL"},
    {"CLAUDE_CODE_USE_BEDROCK", "ANTHROPIC_BEDROCK_BASE_URL"},
    {"CLAUDE_CODE_USE_FOUNDRY", "ANTHROPIC_FOUNDRY_BASE_URL"},
};

// The order here is the order of names in ChildEnv::cleared. Besides the cloud switches and their
// URLs it holds the API key and the two gateway variables, which child_env sets again.
const std::vector<std::string> CLEARED = {
    "CLAUDE_CODE_USE_VERTEX",    "CLAUDE_CODE_USE_BEDROCK",    "CLAUDE_CODE_USE_FOUNDRY",
    "ANTHROPIC_VERTEX_BASE_URL", "ANTHROPIC_BEDROCK_BASE_URL", "ANTHROPIC_FOUNDRY_BASE_URL",
    "ANTHROPIC_API_KEY",         "ANTHROPIC_BASE_URL",         "ANTHROPIC_AUTH_TOKEN",
};

namespace {

std::string trim_lower(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Why a settings file that exists cannot be used, or "" when `doc` was read.
std::string read_settings(const std::filesystem::path& file, json::Value& doc) {
  std::error_code ec;
  // Checked first because opening a directory as a stream can succeed and fail only on reading,
  // which would hide the real reason.
  if (std::filesystem::is_directory(file, ec)) return "a directory";
  std::ifstream in(file, std::ios::binary);
  if (!in) return errno == EACCES ? "no permission" : std::generic_category().message(errno);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return "read error";
  std::string text = s.str();
  if (!json::valid_utf8(text)) return "bad encoding";
  try {
    doc = json::parse(text);
  } catch (const json::ParseError&) {
    return "not JSON";
  }
  return "";
}

std::string find_on_path(const std::string& name, const Environment& env) {
  auto it = env.find("PATH");
  std::string path = it == env.end() ? "/usr/local/bin:/usr/bin:/bin" : it->second;
  std::size_t start = 0;
  // The <= lets an empty last entry be seen: in "/bin:" the second pass starts at 5, the size, and
  // yields "", which stands for the current directory.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool is_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool _truthy(const json::Value& v) {
  if (v.is_bool()) return v.as_bool();
  if (v.is_null()) return false;
  static const char* const FALSY[] = {"", "0", "false", "no", "off", "none"};
  // " Off " becomes "off" and counts as false. Unlike truthy() in values, the strings "0" and "no"
  // are false here.
  std::string t = trim_lower(text_of(v));
  for (const char* f : FALSY) {
    if (t == f) return false;
  }
  return true;
}

std::vector<std::filesystem::path> settings_files(const std::filesystem::path& cwd,
                                                  const std::filesystem::path& home) {
#ifdef __APPLE__
  std::filesystem::path managed = "/Library/Application Support/ClaudeCode/managed-settings.json";
#else
  std::filesystem::path managed = "/etc/claude-code/managed-settings.json";
#endif
  return {managed, home / ".claude" / "settings.json", cwd / ".claude" / "settings.json",
          cwd / ".claude" / "settings.local.json"};
}

SettingsVerdict check_settings(const std::vector<std::filesystem::path>& files,
                               const std::string& gateway_url) {
  SettingsVerdict verdict;
  for (const auto& path : files) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    const std::string file = path.string();
    json::Value doc;
    std::string problem = read_settings(path, doc);
    if (!problem.empty()) {
      verdict.refusals.push_back(file + ": cannot be read (" + problem +
                                 ") — Claude Code would read it, so whether it routes around "
                                 "the gateway is unknown");
      continue;
    }
    static const json::Value EMPTY = json::Value::object();
    const json::Value* env_member = doc.is_object() ? doc.find("env") : nullptr;
    // A missing or malformed env counts as empty, so the checks below need no special case;
    // apiKeyHelper is still looked up in doc itself.
    const json::Value& env = env_member != nullptr && env_member->is_object() ? *env_member : EMPTY;

    for (const auto& mode : CLOUD_MODES) {
      if (!_truthy(env[mode.flag])) continue;
      if (starts_with(text_of(env[mode.base_var]), gateway_url)) continue;
      verdict.refusals.push_back(file + ": env." + mode.flag +
                                 " sends Claude Code's calls to the cloud provider directly, "
                                 "around the gateway — remove it, or route it (" +
                                 mode.base_var + ") through " + gateway_url);
    }
    std::string base = text_of(env["ANTHROPIC_BASE_URL"]);
    if (!base.empty() && !starts_with(base, gateway_url)) {
      verdict.refusals.push_back(file + ": env.ANTHROPIC_BASE_URL sends Claude Code's calls to " +
                                 base + ", around the gateway — remove it");
    }
    for (const char* key : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}) {
      if (!text_of(env[key]).empty()) {
        verdict.warnings.push_back(file + ": env." + key +
                                   " replaces the agent's gateway token — the gateway will "
                                   "refuse it (401)");
      }
    }
    if (doc.is_object() && !text_of(doc["apiKeyHelper"]).empty()) {
      verdict.warnings.push_back(file +
                                 ": apiKeyHelper's key replaces the agent's gateway token — "
                                 "the gateway will refuse it (401)");
    }
  }
  return verdict;
}

ChildEnv child_env(const Environment& base, const std::string& gateway_url,
                   const std::string& token) {
  ChildEnv out;
  out.env = base;
  for (const auto& name : CLEARED) {
    auto it = out.env.find(name);
    if (it == out.env.end()) continue;
    // The two gateway variables are replaced below, not cleared.
    if (!it->second.empty() && name != "ANTHROPIC_BASE_URL" && name != "ANTHROPIC_AUTH_TOKEN") {
      out.cleared.push_back(name);
    }
    // Erased only after it->second was tested, since erase invalidates the iterator. A variable
    // set to "" is dropped too, but not listed.
    out.env.erase(it);
  }
  out.env["ANTHROPIC_BASE_URL"] = gateway_url;
  out.env["ANTHROPIC_AUTH_TOKEN"] = token;
  return out;
}

std::string find_claude(const std::string& explicit_bin, const Environment& env) {
  if (!explicit_bin.empty()) {
    if (is_file(explicit_bin)) return explicit_bin;
    // A bare name is returned as given, not as the path found; launch resolves it again, so it
    // needs the same PATH to reach the same file.
    if (explicit_bin.find('/') == std::string::npos && !find_on_path(explicit_bin, env).empty()) {
      return explicit_bin;
    }
    return "";
  }
  std::string on_path = find_on_path("claude", env);
  if (!on_path.empty()) return on_path;
  auto home = env.find("HOME");
  if (home != env.end() && !home->second.empty()) {
    std::string local = home->second + "/.claude/local/claude";
    if (is_file(local)) return local;
  }
  return "";
}

int launch(const std::vector<std::string>& argv, const Environment& env) {
  // at() throws std::out_of_range for an empty argv. Only exe is resolved: the child still sees
  // argv[0] as it was passed.
  std::string exe = argv.at(0);
  if (exe.find('/') == std::string::npos) {
    std::string found = find_on_path(exe, env);
    if (!found.empty()) exe = found;
  }
  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // Pointers are taken only once env_text is complete, because growing the vector could move the
  // strings. argv and env_text must outlive the spawn call.
  for (auto& e : env_text) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, cargv.data(), cenv.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + argv[0]);

  // Poll so that a Ctrl-C noticed by orva (its handler only sets a flag) ends the child too.
  int status = 0;
  for (;;) {
    // With WNOHANG a result of 0 means the child still runs, so the loop sleeps 5 ms and asks
    // again.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    if (interrupt_pending()) {
      ::kill(pid, SIGTERM);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      // The child gets 3 seconds to end after SIGTERM; then comes SIGKILL, which it cannot ignore,
      // and a blocking waitpid, so no zombie stays behind.
      while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The child is reaped by now, so the loop relies on this throwing: another waitpid on its
      // pid would fail.
      check_interrupt();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM (15) gives 143, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace vantrel::cli::runclaude
