// Audit search over the chain of everything done to the sandbox, the evidence bundle of that
// chain, and the published key its attestation verifies under.
#include <httplib.h>

#include <sstream>

#include "sandbox/groups.h"
#include "vantrel/auditchain/issuer.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// Serves the audit chain as a search, as a zip bundle and through its public key. A search walks
// the rows in the requested order, drops those outside the time range, reshapes each remaining row
// into an event and tests the terms against that event rather than the raw row. The event lifts
// outcome, subsystem and resource out of the detail, so a term can name them directly.
json::Value event_of(const json::Value& row) {
  json::Value e = json::Value::object();
  e.member("id") = row["id"];
  e.member("ts") = row["ts"];
  e.member("actor") = row["actor"];
  e.member("action") = row["action"];
  e.member("outcome") = row["detail"]["outcome"];
  e.member("subsystem") = row["detail"]["subsystem"];
  e.member("resource") = row["detail"]["resource"];
  e.member("detail") = row["detail"];
  return e;
}

// field=value terms match that field of the event; other words match anywhere.
bool matches(const json::Value& e, const std::string& q) {
  // Terms are split at whitespace and all of them must match, so an empty query accepts every
  // event.
  std::istringstream in(q);
  for (std::string term; in >> term;) {
    const std::size_t eq = term.find('=');
    // The split is at the first '=', so a value may itself contain one: a=b=c compares field a
    // with "b=c". A term that starts with '=' has no field name and is searched as a plain word.
    if (eq != std::string::npos && eq > 0) {
      const json::Value& v = e[term.substr(0, eq)];
      // A value that is not a string is compared in its compact JSON form, so a number 12 matches
      // the text 12.
      const std::string text = v.is_string() ? v.as_string() : json::write_compact(v);
      if (text != term.substr(eq + 1)) return false;
    } else if (!contains_word(json::write_compact(e), term)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void add_audit_routes(StoreRoutes& r) {
  r.get("/api/audit/query", [](Call& c, Store& s) {
    const std::string q = c.query("q");
    const long long limit = c.number("limit", 50, 0, 1000);
    const long long offset = c.number("offset", 0, 0, 100000000);
    const std::string order = c.query("order", "desc");
    const std::string since = c.query("since"), until = c.query("until");
    if (order != "asc" && order != "desc") invalid("order must be asc or desc");
    const json::Array& rows = s.audit_rows();
    json::Value events = json::Value::array();
    long long total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Descending order reads the same array from its end, without a copy: with three rows, i=0
      // takes index 2.
      const json::Value& row = order == "asc" ? rows[i] : rows[rows.size() - 1 - i];
      const std::string ts = row.get_string("ts");
      // Timestamps are compared as text. Bounds are cut to 19 characters, which is ISO time down
      // to the second; the upper test cuts the row too, so a row at 10:00:05.9 still passes an
      // until of 10:00:05.
      if (!since.empty() && ts < since.substr(0, 19)) continue;
      if (!until.empty() && ts.substr(0, 19) > until.substr(0, 19)) continue;
      json::Value e = event_of(row);
      if (!matches(e, q)) continue;
      // Matches outside the page are still counted, so total covers the whole result. Offset 10
      // with limit 5 keeps matches 10 to 14 counted from zero, and limit 0 returns just the count.
      if (total >= offset && total < offset + limit) events.push_back(std::move(e));
      ++total;
    }
    json::Value out = json::Value::object();
    out.member("events") = std::move(events);
    out.member("total") = total;
    return out;
  });

  r.get("/api/audit/evidence", [](Call& c, Store& s) {
    // Recorded before the zip is built, so the chain already holds this export when the bundle is
    // made from it.
    s.audit(c.user, "audit.evidence", "audit");
    std::string zip = s.evidence_zip();
    c.res.set_header("Content-Disposition", "attachment; filename=\"evidence-bundle.zip\"");
    c.raw(std::move(zip), "application/zip");
    return json::Value();
  });

  // The key never changes once the store is made, so it is read without the lock.
  r.get("/api/audit/signing-key", [&s = r.store()](Call&) {
    json::Object extra;
    extra.set("valid_from", s.signer_since());
    extra.set("alg", "Ed25519");
    json::Value keys = json::Value::array();
    keys.push_back(auditchain::published_key(s.signer(), "sandbox-audit-1", std::move(extra)));
    return one("keys", std::move(keys));
  });
}

}  // namespace vantrel::sandbox
