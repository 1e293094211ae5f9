// `orva secrets`: the vault's labels and metadata; storing and deleting values. A value is read
// only from stdin or a hidden prompt, before any connection, and is never shown.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

// The date cell looks for "updated_at" before "created_at", so a secret that carries just a
// creation time still shows one.
int cmd_secrets_list(Args& args) {
  return _run(args, [&](Session& session) {
    const json::Value answer = session.get("/api/secrets");
    std::vector<Row> rows;
    for (const auto* m : sorted_members(answer["secrets"])) {
      const json::Value& s = m->second;
      rows.push_back({m->first, s["about"], s["tags"], first_of(s, {"updated_at", "created_at"})});
    }
    emit(args.con, _fmt(args), answer,
         std::vector<std::string>{"label", "about", "tags", "updated"}, rows);
    return EXIT_OK;
  });
}

struct SetOptions {
  std::string label;
  std::string about;
  std::vector<std::string> tags;
  bool from_stdin = false;
};

int cmd_secrets_set(Args& args, const SetOptions& o) {
  // The value is read outside _run, so a failure to read it ends the command before a session is
  // involved.
  const std::string value =
      _read_secret(args.con, "Value for secret " + o.label + " (hidden): ", o.from_stdin);
  args.con.add_secret(value);  // an error echoing it back shows "***"
  json::Object body;
  body.set("value", value);
  // The description is sent even when empty, whereas tags are left out when none were given: "set
  // db-pass" sends value and about, and "--tag prod" adds tags as ["prod"].
  body.set("about", o.about);
  if (!o.tags.empty()) {
    json::Array tags(o.tags.begin(), o.tags.end());
    body.set("tags", std::move(tags));
  }
  return _run(args, [&](Session& session) {
    // The body is moved out of the enclosing function's variable, so this callback must run at
    // most once; a second run would send a moved-from object. No lookup comes first: the PUT goes
    // out whether or not the label is in use.
    session.put("/api/secrets/" + q(o.label), json::Value(std::move(body)));
    note(args.con, "secret " + from_outside(args.con, o.label) + " stored (value not shown)");
    return EXIT_OK;
  });
}

struct DeleteOptions {
  std::string label;
};

int cmd_secrets_delete(Args& args, const DeleteOptions& o) {
  // The question comes before _run, so no session is held while the user decides.
  _confirm(args, "Delete secret " + o.label);
  return _run(args, [&](Session& session) {
    session.del("/api/secrets/" + q(o.label), std::nullopt, no_such("secret", o.label));
    note(args.con, "deleted secret " + from_outside(args.con, o.label));
    return EXIT_OK;
  });
}

}  // namespace

void register_secrets(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "secrets", "the secret vault (values are never shown)");
  tree.command(*g, "list", "list secret labels", cmd_secrets_list);

  // Held by shared pointer because parsing fills the fields, and the callback reads them, after
  // this function has returned.
  auto s = std::make_shared<SetOptions>();
  CLI::App* set = tree.command(
      *g, "set", "store a secret", [s](Args& a) { return cmd_secrets_set(a, *s); },
      OptionSet::Connection,
      "Store a secret. The value is read from stdin when piped (or with --stdin), else from a "
      "hidden prompt. It is never echoed.");
  set->add_option("label", s->label, "the secret's label")->required();
  set->add_option("--about", s->about, "what the secret is for");
  // A list option would otherwise take every word that follows it: in "set --tag prod db-pass" the
  // label would become a second tag and then be reported missing. With this, each --tag takes one
  // value and is repeated for more.
  set->add_option("--tag", s->tags, "a tag (repeatable)")->allow_extra_args(false);
  set->add_flag("--stdin", s->from_stdin, "read the value from stdin");

  auto d = std::make_shared<DeleteOptions>();
  CLI::App* del = tree.command(*g, "delete", "delete a secret",
                               [d](Args& a) { return cmd_secrets_delete(a, *d); });
  del->add_option("label", d->label, "the secret's label")->required();
  // Deleting asks first, so the command needs the flag that answers in advance.
  tree.add_yes(del);
}

}  // namespace vantrel::cli
