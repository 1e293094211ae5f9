// `orva status`: the command-center summary of gateway, model chain, connector and agent health.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/commands/connectors.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

// An unchecked section: its answer when 200, else {status_code: N}.
json::Value _section(Session& session, const std::string& path) {
  HttpResponse r = session.request_raw("GET", path);
  if (r.status == 200) return unchecked_json(r);
  json::Object failed;
  failed.set("status_code", static_cast<std::int64_t>(r.status));
  return failed;
}

// GET /api/me: the signed-in user, or {error: message} when it is refused. A transport failure
// is not caught: it ends the command.
json::Value _whoami(Session& session) {
  // Any status below 400 counts as signed in. For the rest, _checked is called for the CliError it
  // throws, whose text is kept, masked, as "error".
  HttpResponse r = session.request_raw("GET", "/api/me");
  if (r.status < 400) return unchecked_json(r);
  json::Object failed;
  try {
    _checked(r, "/api/me");
  } catch (const CliError& e) {
    failed.set("error", masked(session.console(), e.what(), e.outside()));
  }
  return failed;
}

// Collects everything both output forms use, in stages. Without a token it stops after env, url
// and gateway; with a refused token it adds whoami holding an error; otherwise the remaining
// sections follow. Callers tell the first case by the absence of "whoami".
json::Value _status(Session& session) {
  json::Object s;
  s.set("env", session.env());
  s.set("url", session.url());
  const bool signed_in = !session.token_source().first.empty();

  RequestOptions health_opts;
  // Health is asked for in either case, but credentials go along only when there is a token.
  health_opts.auth = signed_in;
  HttpResponse h = session.request_raw("GET", "/api/health", std::nullopt, health_opts);
  json::Object gateway;
  gateway.set("status_code", static_cast<std::int64_t>(h.status));
  json::Value health = unchecked_json(h);
  // The health members are copied flat beside status_code, so the row builders read g["status"] or
  // g["db"] directly. A body that is not an object leaves status_code alone, which the gateway row
  // then shows.
  if (health.is_object()) {
    for (const auto& [k, v] : health.as_object()) gateway.set(k, v);
  }
  s.set("gateway", std::move(gateway));
  if (!signed_in) return s;

  json::Value me = _whoami(session);
  // The "error" member is the sign of a refusal; the other sections are not requested after one.
  const bool failed = me.contains("error");
  s.set("whoami", std::move(me));
  if (failed) return s;
  s.set("providers", _section(session, "/api/llm/provider-health"));
  s.set("breakers", _section(session, "/api/llm/breakers"));
  s.set("kill_switches", _section(session, "/api/kill-switches"));
  s.set("agents", _section(session, "/api/agents"));
  s.set("connectors", _connectors(session));
  return s;
}

// The server's names, their secrets masked, joined for a line of orva's own.
std::string _names(const Console& con, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + redact(con, n);
  return out;
}

// A server value as a piece of a cell of orva's own: its cell text, its secrets masked.
std::string _piece(const Console& con, const json::Value& v) { return redact(con, cell(v)); }

// The component names and the details made of orva's words are its own cells; a value the
// server gave whole is left to the table, which masks it.
void _health_rows(Console& con, const json::Value& g, std::vector<Row>& rows) {
  // No status in the health answer means "down". The detail is the version if there is one, else
  // the HTTP status: version 1.4.0 gives "v1.4.0", and none with a 502 gives "HTTP 502".
  json::Value gw = first_of(g, {"status"});
  json::Value version = first_of(g, {"version"});
  rows.push_back({own_cell(con, "gateway"), state(con, gw.is_null() ? "down" : _piece(con, gw)),
                  own_cell(con, version.is_null() ? "HTTP " + cell(g["status_code"])
                                                  : "v" + _piece(con, version))});

  // The parts are joined only where present: engine "postgres" with latency 3 gives "postgres
  // 3ms", and without an engine just "3ms".
  std::string db = redact(con, g["db"].get_string("engine"));
  if (!g["db"]["latency_ms"].is_null()) {
    db += (db.empty() ? "" : " ") + _piece(con, g["db"]["latency_ms"]) + "ms";
  }
  // Compared with a JSON true instead of tested for truthiness, so a missing flag or the text
  // "true" shows as "down".
  rows.push_back({own_cell(con, "database"),
                  state(con, g["db_ok"] == json::Value(true) ? "ok" : "down"), own_cell(con, db)});
  rows.push_back({own_cell(con, "vector store"),
                  state(con, g["vector_ok"] == json::Value(true) ? "ok" : "down"),
                  g["embedding_backend"]});
  std::string backend = g["llm"].get_string("backend");
  // The row is dropped when no backend is named; a named one is "ok" unless its name is
  // "disabled".
  if (!backend.empty()) {
    rows.push_back({own_cell(con, "llm backend"),
                    state(con, backend == "disabled" ? "disabled" : "ok"), backend});
  }
}

// Puts one summary row ahead of a row per provider, combining the provider health, the breakers
// and the gateway's own backend.
void _model_chain_rows(Console& con, const json::Value& s, std::vector<Row>& rows) {
  const json::Value& providers = s["providers"]["providers"];
  std::vector<std::string> open, unhealthy;
  // Type checks guard the loops, since a section that failed has no such object to walk.
  if (s["breakers"]["breakers"].is_object()) {
    for (const auto& [name, b] : s["breakers"]["breakers"].as_object()) {
      if (b["state"] == json::Value("open")) open.push_back(name);
    }
  }
  if (providers.is_object()) {
    for (const auto& [name, p] : providers.as_object()) {
      const json::Value& st = p["state"];
      // A provider that reports no state is not held to be unhealthy; one with a state must say
      // "healthy" or "ok".
      if (!st.is_null() && st != json::Value("healthy") && st != json::Value("ok")) {
        unhealthy.push_back(name);
      }
    }
  }
  std::string backend = s["gateway"]["llm"].get_string("backend");
  // Having no providers is degraded only if the global backend is also unnamed or disabled. With a
  // working backend the row is "ok" and reads "0 providers".
  const bool empty = providers.empty() && (backend.empty() || backend == "disabled");
  std::string detail = empty ? "no provider configured and the global backend is disabled"
                             : std::to_string(providers.size()) + " providers";
  // Two providers with a breaker open on one named "east" give "2 providers, open breakers: east"
  // and the state "degraded".
  if (!open.empty()) detail += ", open breakers: " + _names(con, open);
  if (!unhealthy.empty()) detail += ", unhealthy: " + _names(con, unhealthy);
  const bool degraded = empty || !open.empty() || !unhealthy.empty();
  rows.push_back({own_cell(con, "model chain"), state(con, degraded ? "degraded" : "ok"),
                  own_cell(con, detail)});
  for (const auto* m : sorted_members(providers)) {
    const json::Value& st = m->second["state"];
    // The leading spaces indent the provider under the summary row. A null state stays null
    // instead of being styled as a word.
    rows.push_back({own_cell(con, "  provider " + redact(con, m->first)),
                    st.is_null() ? st : json::Value(state(con, _piece(con, st))),
                    m->second["reason"]});
  }
}

void _signed_in_rows(Console& con, const json::Value& s, std::vector<Row>& rows) {
  _model_chain_rows(con, s, rows);

  const json::Value& connectors = s["connectors"];
  // Starts true, so an empty list is "ok" with "none configured"; a single disabled connector
  // turns the summary to "degraded".
  bool all_enabled = true;
  if (connectors.is_array()) {
    for (const json::Value& c : connectors.as_array())
      all_enabled = all_enabled && truthy(c["enabled"]);
  }
  rows.push_back(
      {own_cell(con, "connectors"), state(con, all_enabled ? "ok" : "degraded"),
       own_cell(con, connectors.empty() ? "none configured"
                                        : std::to_string(connectors.size()) + " configured")});
  if (connectors.is_array()) {
    for (const json::Value& c : connectors.as_array()) {
      rows.push_back({own_cell(con, "  " + _piece(con, c["type"]) + " " + _piece(con, c["name"])),
                      state(con, truthy(c["enabled"]) ? "enabled" : "disabled"), c["detail"]});
    }
  }

  json::Value agents = items_of(s["agents"], "agents");
  std::size_t model_driven = 0;
  // as_array is called without a type check, so this relies on items_of giving an array. The row
  // is a count, and its state is fixed.
  for (const json::Value& a : agents.as_array()) model_driven += truthy(a["llm"]) ? 1 : 0;
  rows.push_back({own_cell(con, "agents"), state(con, "ok"),
                  own_cell(con, std::to_string(agents.size()) + " registered, " +
                                    std::to_string(model_driven) + " model-driven")});

  const json::Value& engaged = s["kill_switches"]["engaged"];
  // An engaged switch blocks calls, so it shows as "open", the same word as a tripped breaker.
  rows.push_back({own_cell(con, "kill switches"), state(con, engaged.empty() ? "ok" : "open"),
                  own_cell(con, engaged.empty() ? "none engaged"
                                                : std::to_string(engaged.size()) + " engaged")});
}

void _warning_rows(Console& con, const json::Value& g, std::vector<Row>& rows) {
  std::vector<json::Value> warnings;
  // A "warnings" array takes precedence, even an empty one, which then gives no rows. The single
  // "warning" is read when there is no such array, and skipped if it is not truthy.
  if (g["warnings"].is_array()) {
    for (const json::Value& w : g["warnings"].as_array()) warnings.push_back(w);
  } else if (truthy(g["warning"])) {
    warnings.push_back(g["warning"]);
  }
  for (const json::Value& w : warnings)
    rows.push_back({own_cell(con, "warning"), state(con, "warn"), w});
}

int cmd_status(Args& args) {
  return _run(args, [&](Session& session) {
    const json::Value s = _status(session);
    const std::string fmt = _fmt(args);
    // The exit status depends on the gateway's own status alone: with that "ok", an open breaker
    // or an engaged kill switch shows in the table but the command still returns EXIT_OK.
    const int exit = s["gateway"]["status"] == json::Value("ok") ? EXIT_OK : EXIT_ERROR;
    // The structured formats return before the heading is written, since plain text ahead of it
    // would break a parser reading the output.
    if (fmt == "json" || fmt == "yaml") {
      emit(args.con, fmt, s);
      return exit;
    }
    Console& con = args.con;
    std::ostream& out = con.out();
    out << paint(con,
                 "Halvrin command center — " + redact(con, session.env()) + " (" +
                     redact(con, session.url()) + ")",
                 "bold")
        << "\n";
    const json::Value* me = s.find("whoami");
    // A missing whoami means there was no token; the same test below decides whether the rows that
    // need a login are added.
    if (me == nullptr) {
      out << paint(con, "not logged in — showing public health only (orva auth login)", "yellow")
          << "\n";
    } else if (truthy((*me)["username"])) {
      out << "signed in as " << _piece(con, (*me)["username"]) << " [" << _piece(con, (*me)["role"])
          << "]\n";
    }
    std::vector<Row> rows;
    // The rows append to one list in reading order: health first, then what a login reveals, then
    // warnings, which are shown with or without a login.
    _health_rows(con, s["gateway"], rows);
    if (me != nullptr) _signed_in_rows(con, s, rows);
    _warning_rows(con, s["gateway"], rows);
    out << emit_table(con, {"component", "state", "detail"}, rows) << "\n";
    return exit;
  });
}

}  // namespace

void register_status(Tree& tree) {
  // Hangs directly on the root, so it is typed as "orva status" with no group in front.
  tree.command(tree.root(), "status",
               "gateway, model chain and connector health: the command-center summary", cmd_status);
}

}  // namespace vantrel::cli
