// What the legacy verbs share: the parsed global options, the context a verb runs in, and the
// tree the verb files register into. Only the vtl module includes this header.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/base/console.h"
#include "cli/vtl/vtl.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::vtl {

// The global options, which stand before the verb.
struct Globals {
  std::string url;       // --url, else VANTREL_URL, else DEFAULT_URL (resolved before a verb runs)
  std::string user;      // --user
  std::string password;  // --password
  std::string token;     // --token
  double timeout = 120.0;
  bool json = false;  // --json: machine-readable output on every verb
};

// What a verb function receives.
struct Ctx {
  Console& con;
  Globals g;
  Pacing pacing;
};

using VerbFn = std::function<int(Ctx&)>;

// The verb tree: groups need their sub-verb, leaves are bound to a function. Options of a verb
// live in a struct its lambda owns through a shared_ptr, as in orva's tree.
class Verbs {
 public:
  explicit Verbs(CLI::App& root) : root_(&root) {}
  CLI::App& root() { return *root_; }
  // A group of verbs (a sub-verb is required); the existing one when `parent` has it already.
  CLI::App* group(CLI::App& parent, const std::string& name, const std::string& help);
  CLI::App* verb(CLI::App& parent, const std::string& name, const std::string& help, VerbFn fn);
  // The function of a selected leaf, or nullptr.
  const VerbFn* find(const CLI::App* app) const;

 private:
  CLI::App* root_;
  std::map<const CLI::App*, VerbFn> fns_;
};

// The list `record` holds under `key`, or an empty one; a reference into `record`, which must
// outlive it.
inline const json::Array& list_in(const json::Value& record, std::string_view key) {
  static const json::Array EMPTY;
  const json::Value& v = record[key];
  return v.is_array() ? v.as_array() : EMPTY;
}

// The query verbs (query.cpp), in the order of the tree.
void add_agents(Verbs& v);
void add_ask(Verbs& v);
void add_usage(Verbs& v);
void add_policies(Verbs& v);
void add_policy_get(Verbs& v, CLI::App& policy);
void add_network(Verbs& v);
void add_trigger_fire(Verbs& v, CLI::App& trigger);
void add_eval_run(Verbs& v, CLI::App& eval);
void add_replay(Verbs& v);

// The bundle and lifecycle verbs (lifecycle.cpp).
void add_policy_validate(Verbs& v, CLI::App& policy);
void add_trigger_pause_resume(Verbs& v, CLI::App& trigger);
void add_export(Verbs& v);
void add_plan_apply(Verbs& v);
void add_delete(Verbs& v);
void add_agent_lifecycle(Verbs& v, CLI::App& agent);

// `audit verify`, the one verb that reads no instance (audit.cpp).
void add_audit_verify(Verbs& v, CLI::App& audit);

}  // namespace vantrel::cli::vtl
