// Tenant and instance solution rows, the inference of rows from what tenants use, and the
// adoption of a legacy tenant's records.
#include <algorithm>
#include <set>

#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

constexpr Named TENANTS{"tenants", "tenant"};

// The keys put_row accepts; any other is answered 422. The sap.* entries are modules that may also
// be listed on their own.
const char* const KNOWN[] = {"itsm", "sap", "hr", "finance", "sap.s4", "sap.sf", "sap.fsm"};

// Maps each solution to its modules. Only "sap" has some: ["hr", "sap"] gives hr an empty list and
// sap its three modules, while "sap.s4" listed on its own gets an empty list.
json::Value modules_of(const json::Value& solutions) {
  json::Value m = json::Value::object();
  for (const json::Value& key : solutions.as_array()) {
    json::Value list = json::Value::array();
    if (key == json::Value("sap"))
      for (const char* mod : {"sap.s4", "sap.sf", "sap.fsm"}) list.push_back(mod);
    m.member(key.as_string()) = std::move(list);
  }
  return m;
}

// Shapes a row for reading and for the answer to a change. `tenant` is empty for the instance row,
// and a row whose solutions are not an array is shown with an empty list. The ceiling is the same
// four keys for every row.
json::Value row_answer(const std::string& tenant, const json::Value& row, const std::string& from) {
  json::Value out = json::Value::object();
  out.member("tenant") = tenant;
  const json::Value solutions =
      row["solutions"].is_array() ? row["solutions"] : json::Value::array();
  out.member("solutions") = solutions;
  out.member("modules") = modules_of(solutions);
  out.member("from") = from;
  out.member("plan") = row["plan"];
  out.member("ceiling") = json::Value::array();
  for (const char* k : {"itsm", "sap", "hr", "finance"}) out.member("ceiling").push_back(k);
  return out;
}

// Drops duplicates and entries that are not strings; anything but an array gives an empty set. The
// sorted order of std::set is what std::set_difference relies on in the callers.
std::set<std::string> set_of(const json::Value& list) {
  std::set<std::string> out;
  if (list.is_array())
    for (const json::Value& v : list.as_array())
      if (v.is_string()) out.insert(v.as_string());
  return out;
}

json::Value list_of(const std::set<std::string>& keys) {
  json::Value out = json::Value::array();
  for (const std::string& k : keys) out.push_back(k);
  return out;
}

// Replaces the solutions of a tenant or instance row and reports what that turns on and off. All
// checks come before the write, so a rejected request leaves the row as it was. `row` must refer
// into the store's data, and the lock must be held, since the row is assigned and audited here.
json::Value put_row(Store& s, Call& c, json::Value& row, const std::string& tenant,
                    const std::string& from) {
  const json::Value* solutions = c.array("solutions");
  const std::string reason = c.text("reason");
  const std::string plan = c.text("plan");
  // For the instance row `tenant` is empty, so confirm_id must be absent or empty there.
  if (c.text("confirm_id") != tenant) invalid("confirm_id must repeat the tenant id");
  if (reason.empty() && !c.flag("dry_run")) invalid("reason is required");
  std::set<std::string> wanted;
  // An absent list leaves `wanted` empty, just as [] does: the row ends up with no solutions, and
  // only the `from` of the answer, "default", tells the two apart.
  if (solutions != nullptr) {
    for (const json::Value& v : solutions->as_array()) {
      if (!v.is_string()) invalid("solutions must be a list of keys");
      if (std::find_if(std::begin(KNOWN), std::end(KNOWN),
                       [&v](const char* k) { return v.as_string() == k; }) == std::end(KNOWN))
        invalid("unknown solution '" + v.as_string() + "'");
      wanted.insert(v.as_string());
    }
  }
  const std::set<std::string> before = set_of(row["solutions"]);
  std::set<std::string> on, off;
  // With {hr, sap} before and {finance, hr} wanted, `on` becomes {finance} and `off` becomes
  // {sap}; hr is in neither.
  std::set_difference(wanted.begin(), wanted.end(), before.begin(), before.end(),
                      std::inserter(on, on.begin()));
  std::set_difference(before.begin(), before.end(), wanted.begin(), wanted.end(),
                      std::inserter(off, off.begin()));
  // Works on a copy, so a dry run can answer with the row as it would become without touching the
  // stored one. An empty plan keeps the current plan.
  json::Value next = row;
  next.member("solutions") = list_of(wanted);
  if (!plan.empty()) next.member("plan") = plan;
  if (!c.flag("dry_run")) {
    row = next;
    s.audit(c.user, "tenant.solutions.update", tenant.empty() ? "instance" : "tenant/" + tenant,
            one("reason", reason));
  }
  json::Value out = row_answer(tenant, next, solutions == nullptr ? "default" : from);
  out.member("impact").member("turned_on") = list_of(on);
  out.member("impact").member("turned_off") = list_of(off);
  out.member("dry_run") = c.flag("dry_run");
  return out;
}

}  // namespace

void add_tenant_routes(StoreRoutes& r) {
  r.get("/api/instance/solutions",
        [](Call&, Store& s) { return row_answer("", s.data["instance_solutions"], "instance"); });

  r.put("/api/instance/solutions", [](Call& c, Store& s) {
    return put_row(s, c, s.data.member("instance_solutions"), "", "instance");
  });

  // Proposes solutions for each tenant from its `uses` and writes nothing back. A tenant with
  // current {hr} that uses sap.s4 gets keys {sap} and would_remove {hr}.
  r.get("/api/tenants/solutions/infer", [](Call&, Store& s) {
    json::Value list = json::Value::array();
    for (const auto& [id, t] : s.data["tenants"].as_object()) {
      const std::set<std::string> current = set_of(t["solutions"]);
      std::set<std::string> keys;
      // Any use of a sap module counts as the whole "sap" solution, and the set merges several
      // such modules into one key.
      for (const std::string& u : set_of(t["uses"])) keys.insert(u.starts_with("sap.") ? "sap" : u);
      std::set<std::string> removed;
      std::set_difference(current.begin(), current.end(), keys.begin(), keys.end(),
                          std::inserter(removed, removed.begin()));
      json::Value p = json::Value::object();
      p.member("tenant") = id;
      p.member("current") = list_of(current);
      p.member("keys") = list_of(keys);
      p.member("would_remove") = list_of(removed);
      p.member("ambiguous") = json::Value::object();
      // Noted only when sap is inferred but not yet among the tenant's solutions; otherwise
      // `ambiguous` stays an empty object.
      if (keys.count("sap") && !current.count("sap"))
        p.member("ambiguous").member("sap").push_back("mcp server sap-s4 (bound to no tenant)");
      list.push_back(std::move(p));
    }
    return one("tenants", std::move(list));
  });

  r.get("/api/tenants/{tenant}/solutions", [](Call& c, Store& s) {
    return row_answer(c.param("tenant"), TENANTS.at(s, c.param("tenant")), "tenant");
  });

  r.put("/api/tenants/{tenant}/solutions", [](Call& c, Store& s) {
    // Held by reference, so the assignment in put_row lands in the store and not in a copy.
    json::Value& t = TENANTS.at(s, c.param("tenant"));
    return put_row(s, c, t, c.param("tenant"), "tenant");
  });

  // Reports what adoption would claim and, outside a dry run, clears the tenant's legacy flag.
  // Here dry_run is a body member that defaults to true, so a change needs an explicit false; the
  // solutions routes read it from the query, where absent means false.
  r.post("/api/tenants/{tenant}/adopt-legacy", [](Call& c, Store& s) {
    const bool dry_run = c.boolean("dry_run", true);
    const std::string reason = c.text("reason");
    const std::string triggers = c.text("triggers", "doors");
    const bool grant = c.boolean("grant_users", true);
    const bool sources = c.boolean("adopt_sources", true);
    if (c.text("confirm") != c.param("tenant")) invalid("confirm must repeat the tenant id");
    if (triggers != "doors" && triggers != "all" && triggers != "none")
      invalid("triggers must be doors, all or none");
    if (!dry_run && reason.empty()) invalid("reason is required");
    json::Value& t = TENANTS.at(s, c.param("tenant"));
    json::Value out = json::Value::object();
    out.member("dry_run") = dry_run;
    out.member("tenant") = c.param("tenant");
    // Everything claimed below depends on this flag. Once a real run has cleared it, a repeated
    // call reports zero records and empty lists.
    const bool legacy = t["legacy"] == json::Value(true);
    out.member("records").member("tickets") = legacy ? 3 : 0;
    out.member("records").member("meetings") = legacy ? 2 : 0;
    out.member("records_total") = legacy ? 5 : 0;
    // Counted before this call's own audit row is appended: with 12 rows the answer is 12, and a
    // real run then adds the 13th.
    out.member("audit_rows_readable_up_to_id") = static_cast<std::int64_t>(s.audit_rows().size());
    out.member("cutoff") = Store::now_iso();
    out.member("triggers_bound") = json::Value::array();
    // "doors" and "all" bind the same trigger; "all" differs only in also setting
    // deflection_bound.
    if (legacy && triggers != "none") out.member("triggers_bound").push_back("vpn-alerts");
    out.member("users_granted") = json::Value::array();
    if (legacy && grant) out.member("users_granted").push_back("demo");
    out.member("sources_claimed") = json::Value::array();
    if (legacy && sources) out.member("sources_claimed").push_back("servicenow");
    out.member("unsourced_intake_claimed") = legacy && sources;
    out.member("deflection_bound") = legacy && triggers == "all";
    out.member("pending_reask") = 0;
    if (!dry_run) {
      // The flag and the audit row are the only things written; the records, users and sources
      // above appear in the answer alone.
      t.member("legacy") = false;
      s.audit(c.user, "tenant.legacy.adopt", "tenant/" + c.param("tenant"), one("reason", reason));
    }
    return out;
  });
}

}  // namespace vantrel::sandbox
