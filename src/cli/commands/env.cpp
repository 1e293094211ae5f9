// The env group: the environments of the local configuration store. These commands never talk
// to an instance; --env and --url have no effect on them.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/output/output.h"
#include "cli/store/config.h"

namespace vantrel::cli {
namespace {

struct NameOptions {
  std::string name;
};

struct AddOptions {
  std::string name;
  std::string url;
  bool use = false;
};

// A corrupt file does not keep the user from seeing the rest: the list shows what can be read,
// each problem is reported after it, and the run fails.
int cmd_env_list(Args& args) {
  std::optional<std::string> config_problem, credentials_problem;
  const json::Value cfg = config::load_config(args.con, config_problem);
  const json::Value creds = config::load_credentials(args.con, credentials_problem);
  const std::string& current = cfg["current"].as_string();

  std::vector<std::string> names;
  for (const auto& member : cfg["environments"].as_object()) names.push_back(member.first);
  std::sort(names.begin(), names.end());

  json::Value listed = json::Value::array();
  std::vector<Row> rows;
  for (const std::string& name : names) {
    const json::Value& url = cfg["environments"][name]["url"];
    const json::Value& token = creds[name]["token"];
    bool logged_in = token.is_string() && !token.as_string().empty();
    json::Value item = json::Value::object();
    item.member("name") = name;
    item.member("url") = url;
    item.member("current") = name == current;
    item.member("logged_in") = logged_in;
    listed.push_back(std::move(item));
    rows.push_back({name == current ? "*" : " ", name, url, logged_in});
  }
  emit(args.con, _fmt(args), listed, std::vector<std::string>{"", "name", "url", "logged in"},
       rows);
  for (const auto& problem : {config_problem, credentials_problem})
    if (problem) note(args.con, "orva: error: " + *problem);
  return config_problem || credentials_problem ? EXIT_ERROR : EXIT_OK;
}

// A name is refused when it is empty, only blanks, or holds a control character: it could not
// be told apart in a list, or would drive the terminal that shows it.
void check_name(const std::string& name) {
  if (name.find_first_not_of(" \t") == std::string::npos)
    throw CliError(
        "the environment name is empty — give one, such as `orva env add prod --url URL`",
        EXIT_INVALID);
  if (name != visible(name, Lines::Replace))
    throw CliError("the environment name '" + visible(name, Lines::Replace) +
                       "' holds a control character — use letters, digits, '-' or '_'",
                   EXIT_INVALID);
}

int cmd_env_use(Args& args, const NameOptions& o) {
  config::use_env(args.con, o.name);
  const json::Value cfg = config::load_config(args.con);
  note(args.con,
       "Now using " + o.name + " (" + cfg["environments"][o.name].get_string("url") + ").");
  return EXIT_OK;
}

int cmd_env_add(Args& args, const AddOptions& o) {
  check_name(o.name);
  if (o.url.rfind("http://", 0) != 0 && o.url.rfind("https://", 0) != 0) {
    throw CliError("--url must start with http:// or https://", EXIT_INVALID);
  }
  config::add_env(args.con, o.name, o.url);
  if (o.use) {
    config::use_env(args.con, o.name);
    note(args.con, "Added " + o.name + " (" + o.url + ") and switched to it.");
  } else {
    note(args.con, "Added " + o.name + " (" + o.url + ").");
  }
  return EXIT_OK;
}

int cmd_env_remove(Args& args, const NameOptions& o) {
  // The credential goes too: a credentials file that cannot be read stops the command before
  // anything changes.
  (void)config::load_credentials(args.con);
  if (!config::remove_env(args.con, o.name)) {
    throw CliError("unknown environment '" + o.name + "'", EXIT_NOT_FOUND);
  }
  (void)config::delete_credential(args.con, o.name);
  note(args.con, "Removed " + o.name + " and its stored credential.");
  return EXIT_OK;
}

}  // namespace

void register_env(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "env", "manage environments (instances)");

  tree.command(*g, "list", "list environments; * marks the current one", cmd_env_list);

  auto use = std::make_shared<NameOptions>();
  CLI::App* c = tree.command(*g, "use", "switch the current environment",
                             [use](Args& a) { return cmd_env_use(a, *use); });
  c->add_option("name", use->name)->required();

  auto add = std::make_shared<AddOptions>();
  c = tree.command(
      *g, "add", "add or update an environment", [add](Args& a) { return cmd_env_add(a, *add); },
      OptionSet::Output);
  c->add_option("name", add->name)->required();
  c->add_option("--url", add->url, "base URL, e.g. https://x.example")
      ->required()
      ->type_name("URL");
  c->add_flag("--use", add->use, "also switch to it");

  auto remove = std::make_shared<NameOptions>();
  c = tree.command(*g, "remove", "remove an environment and its credential",
                   [remove](Args& a) { return cmd_env_remove(a, *remove); });
  c->add_option("name", remove->name)->required();
}

}  // namespace vantrel::cli
