/*
 * Gives commands their streams and environment through one object. Lookups read the map env_,
 * never the real environment; process() fills that map from `environ` once, and from then on set
 * and unset change both for that instance, while any other Console changes just its own map.
 */
#include "cli/frame/console.h"

#include <iostream>

#include <stdlib.h>
#include <unistd.h>

extern char** environ;

namespace vantrel::cli {

Console::Console(std::istream& in, std::ostream& out, std::ostream& err,
                 std::map<std::string, std::string> env)
    : in_(&in), out_(&out), err_(&err), env_(std::move(env)) {
  // Without a terminal to turn echo off on, a hidden read is a plain line read.
  hidden_reader = [this](const std::string& prompt) -> std::optional<std::string> {
    *err_ << prompt << std::flush;
    std::string line;
    // End of input gives nullopt, while an empty line gives an empty string, so a caller can tell
    // them apart.
    if (!std::getline(*in_, line)) return std::nullopt;
    return line;
  };
}

std::optional<std::string> Console::get(std::string_view name) const {
  auto it = env_.find(std::string(name));
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

std::string Console::get_or_empty(std::string_view name) const {
  return get(name).value_or("");
}

bool Console::is_set_nonempty(std::string_view name) const {
  auto v = get(name);
  return v && !v->empty();
}

void Console::set(const std::string& name, const std::string& value) {
  env_[name] = value;
  if (bound_to_process_) ::setenv(name.c_str(), value.c_str(), 1);
}

void Console::unset(const std::string& name) {
  env_.erase(name);
  if (bound_to_process_) ::unsetenv(name.c_str());
}

Console& Console::process() {
  // Built on the first call and never deleted, so the reference stays valid until the process
  // ends.
  static Console* console = [] {
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      // Splits at the first '=', so "A=b=c" stores "b=c" under "A"; emplace keeps the first of
      // repeated names.
      env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    auto* c = new Console(std::cin, std::cout, std::cerr, std::move(env));
    c->stdin_is_tty = isatty(0) == 1;
    c->stdout_is_tty = isatty(1) == 1;
    c->stderr_is_tty = isatty(2) == 1;
    c->bound_to_process_ = true;
    return c;
  }();
  return *console;
}

}  // namespace vantrel::cli
