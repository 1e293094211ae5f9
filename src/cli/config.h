// The local configuration store: ~/.orva/config (environments, the current one) and
// ~/.orva/credentials (one credential entry per environment), or under ORVA_HOME.
//
// Both files hold one JSON object, written whole by atomic replacement (a temporary file in
// the same folder, mode set before writing, rename, mode set again), the home folder 0700 and
// the credentials 0600 whatever the umask. Reading accepts JSON, else YAML (hand-edited files).
// Read/parse failures other than absence propagate as exceptions (the catch-all reports them).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frame/console.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::config {

constexpr const char* DEFAULT_CURRENT = "halvrin";

std::filesystem::path home(const Console& con);
std::filesystem::path config_path(const Console& con);
std::filesystem::path credentials_path(const Console& con);

// {"current": name, "environments": {name: {"url": ...}}}: the defaults (halvrin, local,
// demo) overlaid by the stored ones; current defaults to "halvrin".
[[nodiscard]] json::Value load_config(const Console& con);
void save_config(const Console& con, const json::Value& cfg);
// Sets `name` to `url` without trailing "/", and saves.
void add_env(const Console& con, const std::string& name, const std::string& url);
// False when there is no such environment; else removes it (current falls back to halvrin).
bool remove_env(const Console& con, const std::string& name);
// Makes `name` current and saves; throws CliError code 4 when unknown.
void use_env(const Console& con, const std::string& name);

// The credentials object: environment name to entry {token, kind, user, url, saved_at}.
[[nodiscard]] json::Value load_credentials(const Console& con);
// Permission bits of the credentials file, or nullopt when it does not exist.
std::optional<unsigned> credentials_mode(const Console& con);
void save_credential(const Console& con, const std::string& env, const json::Value& entry);
// False when there was no entry for `env`.
bool delete_credential(const Console& con, const std::string& env);

// "service-account" for "svc/..." holding a ":", else "session".
std::string token_kind(std::string_view token);

}  // namespace vantrel::cli::config
