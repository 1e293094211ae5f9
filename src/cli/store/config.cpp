#include "cli/store/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/base/cli_error.h"
#include "cli/base/strings.h"
#include "cli/base/unique_fd.h"
#include "cli/store/atomic_file.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::cli::config {
namespace fs = std::filesystem;

namespace {

constexpr mode_t HOME_MODE = 0700;
constexpr mode_t CONFIG_MODE = 0644;
constexpr mode_t CREDENTIALS_MODE = 0600;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err = errno) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

json::Value default_environments() {
  json::Value envs = json::Value::object();
  envs.member("halvrin").member("url") = ORVA_PUBLIC_URL;
  envs.member("local").member("url") = "http://127.0.0.1:8787";
  envs.member("demo").member("url") = ORVA_PUBLIC_URL;
  return envs;
}

using Fd = UniqueFd;

// The bytes of a file; nullopt when it does not exist.
std::optional<std::string> read_bytes(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read", path);
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", path);
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// The command that writes `path` afresh once the unreadable one is moved aside.
std::string remedy_for(const fs::path& path) {
  return path.filename() == "credentials" ? "`orva login`" : "`orva env add`";
}

[[noreturn]] void corrupt(const fs::path& path, const std::string& what, std::size_t line,
                          std::string reason) {
  // The reader's own "at line N, column M" or "yaml: line N: " would say the line twice.
  if (std::size_t at = reason.rfind(" at line "); at != std::string::npos) reason.erase(at);
  if (reason.starts_with("yaml: line ")) reason.erase(0, reason.find(": ", 11) + 2);
  throw StoreCorrupt(path.string() + " is " + what + " (line " + std::to_string(line) + ": " +
                     reason + ") — move it aside and run " + remedy_for(path) + " again");
}

// The 1-based line of the first byte that is not part of UTF-8 text.
std::size_t first_bad_utf8_line(const std::string& text) {
  std::size_t lo = 0, hi = text.size();  // text[0, lo) is valid; the fault is before hi
  while (hi - lo > 1) {
    std::size_t mid = lo + (hi - lo) / 2;
    while (mid > lo && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
    if (mid == lo) break;
    if (json::valid_utf8(std::string_view(text).substr(0, mid)))
      lo = mid;
    else
      hi = mid;
  }
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + lo, '\n'));
}

// The object a stored file holds: {} when the file is missing, blank or not an object.
// A file that is neither JSON nor YAML throws StoreCorrupt naming it, its line and the remedy.
json::Value read_object(const fs::path& path) {
  std::optional<std::string> text = read_bytes(path);
  if (!text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos)
    return json::Value::object();
  if (!json::valid_utf8(*text))
    corrupt(path, "not UTF-8 text", first_bad_utf8_line(*text), "a byte that is not UTF-8");
  json::Value v;
  try {
    v = json::parse(*text);
  } catch (const json::ParseError& json_error) {
    try {
      v = yaml::load(*text);
    } catch (const yaml::RepeatedKey& repeated) {
      corrupt(path, "not valid YAML", repeated.line(), repeated.what());
    } catch (const yaml::YamlError& yaml_error) {
      // What orva writes is JSON: a file that begins like JSON is judged as JSON.
      const char first = (*text)[text->find_first_not_of(" \t\r\n\f\v")];
      if (first == '{' || first == '[')
        corrupt(path, "not valid JSON", json_error.line(), json_error.what());
      corrupt(path, "neither JSON nor YAML", yaml_error.line(), yaml_error.what());
    }
  }
  return v.is_object() ? v : json::Value::object();
}

// The store's lock, held for the life of the object: an exclusive flock on ".lock" in the
// home folder, so that commands racing to change the files apply their changes one after
// another and none is lost.
class StoreLock {
 public:
  explicit StoreLock(const Console& con) : fd_(open_lock(home(con))) {
    const fs::path path = home(con) / ".lock";
    if (fd_.get() < 0) fail("cannot open the lock", path);
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) fail("cannot lock", path);
    }
  }

 private:
  static int open_lock(const fs::path& dir) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), HOME_MODE);
    return ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  Fd fd_;  // closing it lets the lock go
};

// Replaces `target` whole: readers see the old file or the new one, never a part.
void write_object(const Console& con, const fs::path& target, const json::Value& doc, mode_t mode) {
  fs::path dir = home(con);
  fs::create_directories(dir);
  ::chmod(dir.c_str(), HOME_MODE);  // best effort, as on file systems without permission bits
  replace_file(target, json::write_pretty(doc) + "\n", {.mode = mode, .flush = Flush::ToDisk});
}

}  // namespace

fs::path home(const Console& con) {
  if (con.is_set_nonempty("ORVA_HOME")) return fs::path(con.get_or_empty("ORVA_HOME"));
  std::string user_home = con.get_or_empty("HOME");
  if (user_home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
      user_home = pw->pw_dir;
  }
  return fs::path(user_home) / ".orva";
}

fs::path config_path(const Console& con) { return home(con) / "config"; }

fs::path credentials_path(const Console& con) { return home(con) / "credentials"; }

json::Value load_config(const Console& con) {
  json::Value stored = read_object(config_path(con));
  return config_from(stored);
}

json::Value load_config(const Console& con, std::optional<std::string>& problem) {
  try {
    return load_config(con);
  } catch (const StoreCorrupt& e) {
    problem = e.what();
    return config_from(json::Value::object());
  }
}

json::Value config_from(const json::Value& stored) {
  json::Value envs = default_environments();
  if (const json::Value* s = stored.find("environments"); s != nullptr && s->is_object()) {
    for (const auto& [name, entry] : s->as_object()) envs.as_object().set(name, entry);
  }
  json::Value cfg = json::Value::object();
  const json::Value& current = stored["current"];
  cfg.member("current") =
      current.is_string() && !current.as_string().empty() ? current.as_string() : DEFAULT_CURRENT;
  cfg.member("environments") = std::move(envs);
  return cfg;
}

void save_config(const Console& con, const json::Value& cfg) {
  write_object(con, config_path(con), cfg, CONFIG_MODE);
}

void add_env(const Console& con, const std::string& name, const std::string& url) {
  StoreLock lock(con);
  json::Value cfg = load_config(con);
  json::Value entry = json::Value::object();
  entry.member("url") = std::string(without_trailing_slashes(url));
  cfg.member("environments").as_object().set(name, std::move(entry));
  save_config(con, cfg);
}

bool remove_env(const Console& con, const std::string& name) {
  StoreLock lock(con);
  json::Value cfg = load_config(con);
  if (!cfg.member("environments").as_object().erase(name)) return false;
  if (cfg["current"].as_string() == name) cfg.set("current", DEFAULT_CURRENT);
  save_config(con, cfg);
  return true;
}

void use_env(const Console& con, const std::string& name) {
  StoreLock lock(con);
  json::Value cfg = load_config(con);
  if (!cfg["environments"].contains(name)) {
    throw CliError(
        "unknown environment '" + name + "' — `orva env add " + name + " --url URL` first",
        EXIT_NOT_FOUND);
  }
  cfg.member("current") = name;
  save_config(con, cfg);
}

json::Value load_credentials(const Console& con) { return read_object(credentials_path(con)); }

json::Value load_credentials(const Console& con, std::optional<std::string>& problem) {
  try {
    return load_credentials(con);
  } catch (const StoreCorrupt& e) {
    problem = e.what();
    return json::Value::object();
  }
}

std::optional<unsigned> credentials_mode(const Console& con) {
  struct stat st {};
  if (::stat(credentials_path(con).c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

void save_credential(const Console& con, const std::string& env, const json::Value& entry) {
  StoreLock lock(con);
  json::Value creds = load_credentials(con);
  creds.as_object().set(env, entry);
  write_object(con, credentials_path(con), creds, CREDENTIALS_MODE);
}

bool delete_credential(const Console& con, const std::string& env) {
  StoreLock lock(con);
  json::Value creds = load_credentials(con);
  if (!creds.as_object().erase(env)) return false;
  write_object(con, credentials_path(con), creds, CREDENTIALS_MODE);
  return true;
}

std::string token_kind(std::string_view token) {
  bool service = token.substr(0, 4) == "svc/" && token.find(':') != std::string_view::npos;
  return service ? "service-account" : "session";
}

}  // namespace vantrel::cli::config
