// `orva policies`: the instance's Cedar access policies. list and get read them; apply writes
// them from YAML through the declarative apply (cli/gitops); create binds a built-in template
// to an agent, after the server's impact analysis of every policy it is about to write.
//
// The governance rule the messages state: a resource no policy names is ungoverned (roles
// decide); once one policy names it, only what policies permit is allowed, for every agent. So
// a policy on an agent's own tool calls can take a server away from other agents: create
// refuses that, and a lockout, unless told --yes.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/gitops/gitops.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::cli {

namespace {

using json::Value;

// Create resolves the template and principal before it asks for a session, turns the options into
// a list of drafts, has each one analysed and gathers the warnings; nothing is stored until that
// whole pass is over. A draft carries both the body that is posted and the spec that is analysed,
// so the two must describe the same policy. Apply also parses its file before it has a session,
// then leaves the comparison and the writes to the shared apply call. List and get fetch, reshape
// and print.
constexpr const char* POLICIES_PATH = "/api/policies";

// The accepted --template values, the template each names, and the effect of the agent's own
// tool policies it implies. The templates' Cedar text lives on the server.
struct Template {
  // What the user types. Two values may lead to one template, as readonly and read_only do.
  const char* value;
  // Sent in the template link, shown in the messages, and compared with full to decide whether a
  // model policy is drafted.
  const char* name;
  // Either permit or forbid; it becomes the effect of the call_tool drafts unchanged. The policy
  // for people is a permit whichever of the two stands here.
  const char* tool_effect;
};

const Template POLICY_TEMPLATES[] = {
    {"readonly", "read_only", "forbid"},  {"read_only", "read_only", "forbid"},
    {"sandboxed", "sandboxed", "forbid"}, {"standard", "standard", "permit"},
    {"full", "full", "permit"},
};

// Matches the exact text, case included, and returns a reference into the static table, so callers
// may keep it. The option's own IsMember list and the message below name the accepted values
// again, so a new template has to be added in all three places.
const Template& template_of(const std::string& value) {
  for (const Template& t : POLICY_TEMPLATES) {
    if (value == t.value) return t;
  }
  throw CliError("--template '" + value + "': use readonly, sandboxed, standard or full",
                 EXIT_INVALID);
}

const std::vector<std::string> PRINCIPAL_KINDS = {"user", "group", "role"};

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Text of nothing but white space ends here; going on would call substr with npos, which throws.
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  // Both positions are inclusive, hence the + 1: for " ab " first is 1 and last is 2, giving a
  // length of 2.
  return std::string(text.substr(first, last - first + 1));
}

// nullopt for anyone, else {kind, id}. Throws CliError (2) for anything but any, user:NAME,
// group:NAME or role:NAME; the split is at the first colon, so an id may hold colons.
std::optional<Value> _principal(const std::string& text) {
  // An empty option means the same as any. Text of only spaces is not empty here, so it goes on
  // and is refused at the end.
  if (text.empty()) return std::nullopt;
  const std::string t = trimmed(text);
  if (t == "any") return std::nullopt;
  const auto colon = t.find(':');
  if (colon != std::string::npos) {
    const std::string kind = t.substr(0, colon);
    // Only the id is trimmed again. "user: ann" gives the id ann, while "user : ann" gives a kind
    // with a trailing space, which matches nothing in the list.
    const std::string id = trimmed(std::string_view(t).substr(colon + 1));
    // An unknown kind and an empty id both fall through to the one error below, so "team:x" and
    // "user:" get the same message.
    if (std::find(PRINCIPAL_KINDS.begin(), PRINCIPAL_KINDS.end(), kind) != PRINCIPAL_KINDS.end() &&
        !id.empty()) {
      Value p = Value::object();
      p.set("kind", kind);
      p.set("id", id);
      return p;
    }
  }
  throw CliError("--principal '" + text + "': use any, user:NAME, group:NAME or role:NAME",
                 EXIT_INVALID);
}

// A name part for agent-side policies: lower case, runs of anything but a-z 0-9 - as one "-",
// no "-" at either end, at most 40 characters, "x" when nothing is left.
std::string _slug(std::string_view text) {
  std::string out;
  bool in_run = false;
  for (char ch : text) {
    // Case is folded by hand for ASCII letters alone, so the locale plays no part. The bytes of
    // any other UTF-8 character fail the range tests below and count as part of a run.
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(c);
      // A dash from the input is kept as it is and also ends the run, so a replaced character
      // after it adds a dash of its own.
      in_run = false;
    } else if (!in_run) {
      out.push_back('-');
      in_run = true;
    }
  }
  // "GitHub MCP (prod)" has become "github-mcp-prod-" by now: the space, the pair " (" and the
  // closing bracket each gave one dash. Trimming leaves "github-mcp-prod".
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "x";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  if (out.size() > 40) out.resize(40);
  return out;
}

// ---- list, get ----

struct ListOptions {
  std::string filter;
};

// Cuts after n UTF-8 code points rather than n bytes, so a cut never splits a character of valid
// text. Text with n or fewer comes back whole.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx and are not counted. The test is true at the first
    // byte of character n + 1: with n = 2, "héy" is cut at byte 3, before the y, since é takes
    // bytes 1 and 2.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n)
      return text.substr(0, i);
  }
  return text;
}

int cmd_policies_list(Args& args, const ListOptions& o) {
  return _run(args, [&](Session& s) {
    const Value answer = s.get(POLICIES_PATH, with_params({{"filter", Value(o.filter)}}));
    Value policies = items_of(answer, "policies");
    std::vector<Row> rows;
    for (const Value& p : policies.as_array()) {
      const bool enabled = !p["enabled"].is_bool() || p["enabled"].as_bool();
      const std::string mode = text_of(p["mode"]);
      // The about is masked before it is cut, so that no part of a secret is left.
      rows.push_back(
          {visible(text_of(p["name"]), Lines::Replace),
           state(args.con, enabled ? "enabled" : "disabled"),
           mode.empty() ? own_cell(args.con, "enforce") : Value(visible(mode, Lines::Replace)),
           visible(first_chars(redact(args.con, text_of(p["about"])), 60), Lines::Replace)});
    }
    Value payload = Value::object();
    payload.set("policies", std::move(policies));
    emit(args.con, _fmt(args), payload, std::vector<std::string>{"name", "state", "mode", "about"},
         rows);
    return EXIT_OK;
  });
}

struct GetOptions {
  std::string name;
};

int cmd_policies_get(Args& args, const GetOptions& o) {
  return _run(args, [&](Session& s) {
    const Value record =
        s.get(std::string(POLICIES_PATH) + "/" + q(o.name), no_such("policy", o.name));
    const std::string fmt = _fmt(args);
    // Structured formats get the record as the server sent it. So does anything that is not an
    // object, because as_object below needs one.
    if (structured(fmt) || !record.is_object()) {
      emit(args.con, fmt, record);
      return EXIT_OK;
    }
    std::vector<Row> rows;
    // Whatever fields the server sends become rows, so a new field shows up without a change here.
    for (const auto& [field, value] : record.as_object()) {
      rows.push_back({visible(field, Lines::Replace), visible(cell(value), Lines::Replace)});
    }
    emit(args.con, fmt, record, std::vector<std::string>{"field", "value"}, rows);
    return EXIT_OK;
  });
}

// ---- apply ----

struct ApplyOptions {
  std::string file;
  bool dry_run = false;
  std::string reason;
};

// The Policy documents of a policy file: kind: Policy documents as they are, any other
// mapping with a `name` as a bare policy (its other fields are the `spec`); anything but a
// mapping is skipped. Throws CliError (2) for a mapping with neither.
std::vector<Document> policy_documents(const std::string& file, const std::string& text) {
  std::vector<Value> parsed;
  try {
    parsed = yaml::load_all(text);
  } catch (const yaml::RepeatedKey& e) {
    // A value the file holds would be dropped without a word: refused like the file's other
    // faults of content, not as a failure of the reader.
    throw CliError(file + ": not valid YAML: " + std::string(e.what()).substr(6), EXIT_INVALID);
  } catch (const yaml::YamlError& e) {
    throw yaml::YamlError(file + ": " + e.what(), e.line());
  }
  std::vector<Document> documents;
  for (Value& d : parsed) {
    if (!d.is_object()) continue;
    if (d["kind"].is_string() && d["kind"].as_string() == "Policy") {
      add_document(std::move(d), file, documents);
      continue;
    }
    // A resource of another kind is no policy, even when it has a `name`.
    if (d.contains("kind") && !d["kind"].is_null()) {
      throw CliError(file + ": not a Policy document (kind " +
                         visible(text_of(d["kind"]), Lines::Replace) + ")",
                     EXIT_INVALID);
    }
    const std::string name = text_of(d["name"]);
    if (name.empty()) {
      throw CliError(file + ": expected kind: Policy documents or a mapping with `name` and `body`",
                     EXIT_INVALID);
    }
    Value spec = Value::object();
    for (auto& [field, value] : d.as_object()) {
      if (field != "name") spec.set(field, std::move(value));
    }
    add_document(doc("Policy", name, std::move(spec)), file, documents);
  }
  return documents;
}

std::string read_policy_file(Console& con, const std::string& file) {
  return file == "-" ? _text_arg(con, "-")
                     : read_text_file(file, EXIT_INVALID, max_file_bytes(con));
}

int cmd_policies_apply(Args& args, const ApplyOptions& o) {
  // Reading and parsing come before _run, so a file that cannot be used ends the command before
  // any request is made.
  const std::vector<Document> documents =
      policy_documents(o.file, read_policy_file(args.con, o.file));
  return _run(args, [&](Session& s) {
    // The mode is the only difference between a dry run and a write; the documents and the reason
    // are passed in both cases.
    const Value report =
        apply(s, documents, o.dry_run ? ApplyMode::DryRun : ApplyMode::Write, o.reason);
    return _report_apply(args.con, _fmt(args), report);
  });
}

// ---- create ----

struct CreateOptions {
  std::string name;
  std::string agent;
  std::string template_value;
  // _principal turns this into nullopt, which the drafts take to mean anyone.
  std::string principal = "any";
  bool agent_tools = false;
  std::string about;
  bool dry_run = false;
  std::string reason;
};

// One policy create means to write.
struct Draft {
  std::string name;
  std::string side;  // "people" or "agent"
  Value body;        // sent to POST /api/policies (with `reason`)
  Value spec;        // the builder's fields, which the analysis reads
};

// Used for both the template link and the analysed spec, which keeps the two naming the same agent
// in the same form.
Value agent_resource(const std::string& agent) {
  Value r = Value::object();
  r.set("kind", "agent");
  r.set("id", agent);
  return r;
}

// Gives words for messages and the default description: "anyone", or kind and id as in "group
// ops".
std::string who_of(const std::optional<Value>& principal) {
  if (!principal) return "anyone";
  return text_of((*principal)["kind"]) + " " + text_of((*principal)["id"]);
}

// Says one thing in two forms: the body links the template by name, and the spec spells out the
// permit for the analysis. A change to the principal or the resource has to be made in both.
Draft people_draft(const CreateOptions& o, const Template& t,
                   const std::optional<Value>& principal) {
  Draft d{o.name, "people", Value::object(), Value::object()};
  d.body.set("name", o.name);
  Value link = Value::object();
  link.set("template", t.name);
  link.set("resource", agent_resource(o.agent));
  // In the link, anyone is expressed by leaving the principal out. The spec below states it
  // instead, as kind any with an empty id.
  if (principal) link.set("principal", *principal);
  d.body.set("template_link", std::move(link));
  // Without --about, the sandboxed template for agent bot and group ops gives "sandboxed access to
  // bot for group ops".
  d.body.set("about", o.about.empty() ? std::string(t.name) + " access to " + o.agent + " for " +
                                            who_of(principal)
                                      : o.about);
  d.spec.set("effect", "permit");
  d.spec.set("template", t.name);
  if (principal) {
    d.spec.set("principal", *principal);
  } else {
    Value any = Value::object();
    any.set("kind", "any");
    any.set("id", "");
    d.spec.set("principal", std::move(any));
  }
  d.spec.set("resource", agent_resource(o.agent));
  d.spec.set("conditions", Value::array());
  return d;
}

// Builds a policy whose principal is the agent itself, for one action on one resource. Unlike the
// draft for people, it sends the same spec to be stored and to be analysed.
Draft agent_draft(const std::string& name, const std::string& agent, const char* effect,
                  const char* action, const std::string& resource, const std::string& about) {
  Draft d{name, "agent", Value::object(), Value::object()};
  d.spec.set("effect", effect);
  Value principal = Value::object();
  principal.set("kind", "agent");
  principal.set("id", agent);
  d.spec.set("principal", std::move(principal));
  Value actions = Value::array();
  actions.push_back(action);
  d.spec.set("actions", std::move(actions));
  d.spec.member("resource").set("id", resource);
  d.body.set("name", name);
  // This copy is made once the spec is complete, as later changes to d.spec would not reach the
  // body. It is not moved, because the analysis and the table still read d.spec.
  d.body.set("spec", d.spec);
  d.body.set("about", about);
  return d;
}

std::vector<Draft> _policy_drafts(Session& s, const CreateOptions& o, const Template& t,
                                  const std::optional<Value>& principal) {
  std::vector<Draft> drafts{people_draft(o, t, principal)};
  if (!o.agent_tools) return drafts;
  const Value runtime = s.get("/api/agents/" + q(o.agent) + "/runtime", no_such("agent", o.agent));
  const Value& servers = runtime["config"]["mcp_servers"];
  const bool permit = std::string_view(t.tool_effect) == "permit";
  bool any_server = false;
  if (servers.is_array()) {
    for (const Value& entry : servers.as_array()) {
      const std::string server = entry.is_object() ? text_of(entry["name"]) : text_of(entry);
      if (server.empty()) continue;
      any_server = true;
      drafts.push_back(agent_draft(o.name + "-tools-" + _slug(server), o.agent, t.tool_effect,
                                   "call_tool", server,
                                   o.agent + (permit ? " may call " : " may not call ") + server +
                                       "'s tools (" + t.name + ")"));
    }
  }
  if (!any_server) {
    note(s.console(), from_outside(s.console(), o.agent, Lines::Replace) +
                          " has no MCP server attached — no tool policy to write");
  }
  if (std::string_view(t.name) == "full") {
    const Value agents = items_of(s.get("/api/agents"), "agents");
    for (const Value& record : agents.as_array()) {
      if (text_of(record["key"]) != o.agent) continue;
      const std::string provider = text_of(record["effective"]["provider"]);
      if (!provider.empty() && provider != "global") {
        drafts.push_back(agent_draft(o.name + "-model-" + _slug(provider), o.agent, "permit",
                                     "call_model", provider,
                                     o.agent + " may call LLM provider " + provider + " (full)"));
      }
      break;
    }
  }
  return drafts;
}

// The server's analysis of one draft, or nullopt when it gave none (an older server, or a
// caller who may not analyse): the call alone is unchecked.
std::optional<Value> _impact(Session& s, const Draft& d) {
  Value body = Value::object();
  // Both calls fill the same draft object. Only the name and spec are sent, not the body, so the
  // description and the reason play no part in the analysis.
  body.member("draft").set("name", d.name);
  body.member("draft").set("spec", d.spec);
  const HttpResponse answer = s.request_raw("POST", "/api/policies/analyze", body);
  // A status other than 200 becomes nullopt, which lets the caller report the draft as not
  // analysed and carry on with the next.
  if (answer.status != 200) return std::nullopt;
  Value analysis = unchecked_json(answer);
  // An answer that is not an object, or is an empty one, says nothing about the impact and is
  // treated like a failed call.
  if (!analysis.is_object() || analysis.as_object().empty()) return std::nullopt;
  return analysis;
}

// The other principals an agent-side draft takes something from; the server's texts in them
// masked.
std::vector<std::string> _collateral(const Console& con, const Value& analysis,
                                     const std::string& agent) {
  std::vector<std::string> lines;
  const Value& diff = analysis["diff"];
  if (!diff.is_array()) return lines;
  for (const Value& row : diff.as_array()) {
    const std::string kind = text_of(row["principal"]["kind"]);
    const std::string id = text_of(row["principal"]["id"]);
    if (kind == "Agent" && id == agent) continue;
    const Value& lost = row["lost_count"];
    if (!lost.is_number() || lost.as_double() == 0) continue;
    std::string losses;
    if (row["lost"].is_array()) {
      for (const Value& l : row["lost"].as_array()) {
        if (!losses.empty()) losses += ", ";
        losses += redact(con, text_of(l["action"])) + " " +
                  redact(con, text_of(l["resource"]["type"])) + " " +
                  redact(con, text_of(l["resource"]["id"]));
      }
    }
    lines.push_back(redact(con, kind) + " " + redact(con, id) + " loses " +
                    redact(con, text_of(lost)) + ": " + losses);
  }
  return lines;
}

// Adds one count over all rows of a diff. Values of 2 and 3 and a row without the member give 5,
// because anything that does not fit a 64-bit integer is left out. A diff that is not an array
// gives 0.
std::int64_t sum_of(const Value& diff, std::string_view member) {
  std::int64_t sum = 0;
  if (!diff.is_array()) return 0;
  for (const Value& row : diff.as_array()) {
    const Value& n = row[member];
    if (n.fits_int64()) sum += n.as_int();
  }
  return sum;
}

int cmd_policies_create(Args& args, const CreateOptions& o) {
  const Template& t = template_of(o.template_value);
  const std::optional<Value> principal = _principal(o.principal);
  return _run(args, [&](Session& s) {
    const std::vector<Draft> drafts = _policy_drafts(s, o, t, principal);
    std::vector<std::string> warnings;
    std::vector<Row> rows;
    Console& con = args.con;
    for (const Draft& d : drafts) {
      const bool agent_side = d.side == "agent";
      // The name holds the one given and, for a server's policy, that server's name.
      const std::string name = redact(con, d.name);
      const std::optional<Value> analysis = _impact(s, d);
      std::string impact;
      if (!analysis) {
        impact = "not analysed";
        if (agent_side) {
          warnings.push_back(name +
                             ": the server could not analyse it, so whether it takes a server "
                             "from another agent is unknown");
        }
      } else if (!(*analysis).contains("diff")) {
        impact = "who gains and loses is withheld (needs access.read)";
        if (agent_side) warnings.push_back(name + ": " + impact);
      } else {
        const Value& diff = (*analysis)["diff"];
        impact = "+" + std::to_string(sum_of(diff, "gained_count")) + " / -" +
                 std::to_string(sum_of(diff, "lost_count")) + " permissions";
      }
      if (analysis && (*analysis)["lockout"].is_bool() && (*analysis)["lockout"].as_bool()) {
        warnings.push_back(name + ": leaves an agent no owner may configure or contain");
      }
      if (analysis && agent_side) {
        for (const std::string& line : _collateral(con, *analysis, o.agent)) {
          warnings.push_back(name + ": " + line);
        }
      }
      const Value actions =
          d.spec.contains("actions") ? Value(join(d.spec["actions"], ",")) : Value(t.name);
      // Its side, effect, actions and impact are orva's words.
      rows.push_back({visible(d.name, Lines::Replace), own_cell(con, d.side),
                      own_cell(con, text_of(d.spec["effect"])), own_cell(con, text_of(actions)),
                      visible(text_of(d.spec["resource"]["id"]), Lines::Replace),
                      own_cell(con, impact)});
    }
    for (const std::string& w : warnings) {
      note(args.con, paint(args.con, "! " + visible(w, Lines::Replace), "yellow", Stream::Err));
    }
    if (!warnings.empty() && !args.yes && !o.dry_run) {
      throw CliError(
          "not created — review the impact above, then pass --yes to create the policies anyway",
          EXIT_INVALID);
    }
    Value warning_list = Value::array();
    for (const std::string& w : warnings) warning_list.push_back(w);
    const std::vector<std::string> header = {"policy",  "for",      "effect",
                                             "actions", "resource", "impact"};
    const std::string fmt = _fmt(args);
    if (o.dry_run) {
      Value payload = Value::object();
      payload.set("dry_run", true);
      Value& bodies = payload.set("policies", Value::array());
      for (const Draft& d : drafts) bodies.push_back(d.body);
      payload.set("warnings", std::move(warning_list));
      emit(args.con, fmt, payload, header, rows);
      return EXIT_PENDING;
    }
    Value answers = Value::array();
    for (const Draft& d : drafts) {
      Value body = d.body;
      body.set("reason", o.reason);
      answers.push_back(s.post(POLICIES_PATH, body));
    }
    Value payload = Value::object();
    payload.set("policies", std::move(answers));
    payload.set("warnings", std::move(warning_list));
    emit(args.con, fmt, payload, header, rows);
    if (!structured(fmt)) {
      const std::string agent = from_outside(con, o.agent, Lines::Replace);
      note(args.con, from_outside(con, who_of(principal), Lines::Replace) + " now has " + t.name +
                         " access to " + agent + "; " + agent +
                         " is governed from here on — people without a permit lose what their "
                         "roles gave them.");
      if (o.agent_tools) {
        const bool permit = std::string_view(t.tool_effect) == "permit";
        note(args.con, agent + "'s own tool calls: " + (permit ? "permitted" : "refused") +
                           " on its attached servers. Those servers are governed for every "
                           "agent now.");
      } else {
        note(args.con, agent +
                           "'s own tool and model calls are unchanged (a template is what people "
                           "may do with it); --agent-tools bounds them too.");
      }
    }
    return EXIT_OK;
  });
}

}  // namespace

void register_policies(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "policies", "Cedar access policies");

  // Each command has its own options object, held by its handler as well, because the parser
  // writes into the fields after this function has returned. The pointer c is reused and stands
  // for the command registered last.
  auto list = std::make_shared<ListOptions>();
  CLI::App* c = tree.command(*g, "list", "list policies",
                             [list](Args& a) { return cmd_policies_list(a, *list); });
  c->add_option("--filter", list->filter, "AIP-160 filter");

  auto get = std::make_shared<GetOptions>();
  c = tree.command(*g, "get", "show one policy",
                   [get](Args& a) { return cmd_policies_get(a, *get); });
  c->add_option("name", get->name, "policy name")->required();

  auto create = std::make_shared<CreateOptions>();
  c = tree.command(
      *g, "create", "bind a built-in template to an agent",
      [create](Args& a) { return cmd_policies_create(a, *create); }, OptionSet::Connection,
      "Bind a built-in template to an agent. A template is what PEOPLE may do with the agent: "
      "readonly (read it), sandboxed (read and run it), standard (run and reconfigure it), full "
      "(everything, the kill switch too). --principal names who (default: anyone). The moment a "
      "policy names the agent it is governed: people without a permit lose what their roles "
      "gave them. The agent's OWN tool and model calls are a separate decision; --agent-tools "
      "writes them as the template implies — readonly and sandboxed: no tools of its attached "
      "MCP servers; standard: their tools; full: those and its bound LLM provider. Each policy "
      "is analysed first and a lockout, or one that takes a server from another agent, is "
      "refused without --yes. --dry-run exits 5.");
  c->add_option("name", create->name, "policy name (lowercase letters, digits and -)")->required();
  c->add_option("--agent", create->agent, "the agent the template is bound to")->required();
  // The check accepts read_only as well, a spelling the help text leaves out. The empty
  // description keeps the check from adding its own list next to the one in type_name.
  c->add_option("--template", create->template_value, "readonly, sandboxed, standard or full")
      ->required()
      ->check(
          CLI::IsMember({"full", "read_only", "readonly", "sandboxed", "standard"}).description(""))
      ->type_name("{full,read_only,readonly,sandboxed,standard}");
  c->add_option("--principal", create->principal,
                "any (default), user:NAME, group:NAME or role:NAME");
  c->add_flag("--agent-tools", create->agent_tools,
              "also write the agent's own call_tool (and, for full, call_model) policies the "
              "template implies");
  c->add_option("--about", create->about, "what the policy is for");
  c->add_flag("--dry-run", create->dry_run, "show the policies and their impact");
  c->add_option("--reason", create->reason, "why, recorded with the change");
  // Create reads the answer from args.yes, not from its own options.
  tree.add_yes(c, "create even where the analysis warns");

  auto apply_o = std::make_shared<ApplyOptions>();
  c = tree.command(*g, "apply", "create or update policies from a YAML file",
                   [apply_o](Args& a) { return cmd_policies_apply(a, *apply_o); });
  c->add_option("-f,--file", apply_o->file, "policy YAML; - for stdin")
      ->required()
      ->type_name("FILE");
  c->add_flag("--dry-run", apply_o->dry_run, "show the diff, change nothing");
  c->add_option("--reason", apply_o->reason, "why, for changes that weaken a control");
}

}  // namespace vantrel::cli
