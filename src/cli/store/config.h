// The local configuration store: ~/.orva/config (environments, the current one) and
// ~/.orva/credentials (one credential entry per environment), or under ORVA_HOME.
//
// Both files hold one JSON object, written whole by atomic replacement (a temporary file in
// the same folder, mode set before writing, rename, mode set again), the home folder 0700 and
// the credentials 0600 whatever the umask. Reading accepts JSON, else YAML (hand-edited files).
// Every change (add_env, remove_env, use_env, save_credential, delete_credential) reads,
// changes and writes under an exclusive lock (flock on ".lock" in the home folder), so racing
// commands lose nothing. A file that is neither JSON nor YAML throws StoreCorrupt, naming the
// file, the line and the way out; a change never overwrites such a file. Other read failures
// propagate as filesystem errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/base/cli_error.h"
#include "cli/base/console.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::config {

constexpr const char* DEFAULT_CURRENT = "halvrin";

// A stored file that cannot be read as JSON or YAML: "{path} is not valid JSON (line {n}:
// {reason}) — move it aside and run `orva env add` again" (`orva login` for the credentials).
class StoreCorrupt : public CliError {
 public:
  explicit StoreCorrupt(const std::string& message) : CliError(message) {}
};

std::filesystem::path home(const Console& con);
std::filesystem::path config_path(const Console& con);
std::filesystem::path credentials_path(const Console& con);

// {"current": name, "environments": {name: {"url": ...}}}: the defaults (halvrin, local,
// demo) overlaid by the stored ones; current defaults to "halvrin".
[[nodiscard]] json::Value load_config(const Console& con);
// As load_config, but a corrupt file gives the defaults and its message in `problem`.
[[nodiscard]] json::Value load_config(const Console& con, std::optional<std::string>& problem);
// The loaded form of a stored configuration document.
[[nodiscard]] json::Value config_from(const json::Value& stored);
void save_config(const Console& con, const json::Value& cfg);
// Sets `name` to `url` without trailing "/", and saves.
void add_env(const Console& con, const std::string& name, const std::string& url);
// False when there is no such environment; else removes it (current falls back to halvrin).
bool remove_env(const Console& con, const std::string& name);
// Makes `name` current and saves; throws CliError code 4 when unknown.
void use_env(const Console& con, const std::string& name);

// The credentials object: environment name to entry {token, kind, user, url, saved_at}.
[[nodiscard]] json::Value load_credentials(const Console& con);
// As load_credentials, but a corrupt file gives {} and its message in `problem`.
[[nodiscard]] json::Value load_credentials(const Console& con, std::optional<std::string>& problem);
// Permission bits of the credentials file, or nullopt when it does not exist.
std::optional<unsigned> credentials_mode(const Console& con);
void save_credential(const Console& con, const std::string& env, const json::Value& entry);
// False when there was no entry for `env`.
bool delete_credential(const Console& con, const std::string& env);

// "service-account" for "svc/..." holding a ":", else "session".
std::string token_kind(std::string_view token);

}  // namespace vantrel::cli::config
