/*
 * Holds the route table and turns it into two things: handlers registered on the HTTP server and
 * an OpenAPI document. mount() compiles each path template to a regular expression and wraps the
 * route's handler in a lambda that fills a fresh Call per request: path parameters first, then the
 * signed-in user, then the parsed body. The typed readers on Call throw HttpError on bad input,
 * and that same lambda turns the exception into the JSON answer. Those lambdas refer to the
 * table's own elements, so the table must be complete before mount() and must outlive the server.
 */
#include "sandbox/router.h"

#include <httplib.h>

#include <cerrno>
#include <cstdlib>

#include "sandbox/store.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// The detail may be a plain string or any other JSON value, and it goes out unchanged under the
// one key.
json::Value detail_body(const json::Value& detail) {
  json::Value out = json::Value::object();
  out.member("detail") = detail;
  return out;
}

void answer_json(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(json::write_plain(body), "application/json");
}

// Starts at index 1 to step over the leading slash, which is assumed and not checked.
// "/api/agents/{key}" gives "api", "agents", "{key}". A trailing slash gives an empty last
// segment, because the loop still runs when `at` equals the size; an empty path gives no segments.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The size test makes "{}" a literal segment, so a parameter has at least one character between
// its braces.
bool is_parameter(const std::string& seg) {
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}

// Drops the braces and then anything from a colon on: "{file:path}" becomes "file:path" and then
// "file". With no colon, find() gives npos and the whole name is kept.
std::string parameter_name(const std::string& seg) {
  std::string name = seg.substr(1, seg.size() - 2);
  return name.substr(0, name.find(':'));
}

// The template as an anchored regular expression, one capture per parameter.
std::string pattern_of(const std::string& path, std::vector<std::string>& names) {
  // `names` is filled in the order of the capture groups, which mount() relies on to pair them up.
  // "/api/agents/{key}" gives "/api/agents/([^/]+)" and the name "key".
  std::string out;
  for (const std::string& seg : segments(path)) {
    out += "/";
    if (is_parameter(seg)) {
      names.push_back(parameter_name(seg));
      // A ":path" parameter may span slashes and so take several segments; a plain one stops at
      // the next slash. Both need at least one character.
      out += seg.ends_with(":path}") ? "(.+)" : "([^/]+)";
      continue;
    }
    for (char c : seg) {
      // Escaping makes literal text match only itself and add no capture group, which would shift
      // the parameters. "/openapi.json" becomes "/openapi\.json", so the dot does not match just
      // any character.
      if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

// Builds the component name from the literal segments and the method, leaving out "api" and the
// parameters. PUT on "/api/kill-switches/{name}" gives "KillSwitchesPutBody": a dash, underscore
// or dot is dropped and the letter after it is raised.
std::string schema_name(const Route& r) {
  std::string name;
  for (const std::string& seg : segments(r.path)) {
    if (seg == "api" || is_parameter(seg)) continue;
    bool up = true;
    for (char c : seg) {
      if (c == '-' || c == '_' || c == '.') {
        up = true;
        continue;
      }
      name += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      up = false;
    }
  }
  std::string method = r.method;
  // Starts at 1 so that the first letter stays upper case: "PUT" becomes "Put".
  for (std::size_t i = 1; i < method.size(); ++i)
    method[i] = static_cast<char>(std::tolower(method[i]));
  return name + method + "Body";
}

// Accepts just the two spellings "Bearer " and "bearer ". The prefix is 7 characters, so the size
// test also turns a header with nothing after it into an empty token, the same result as for no
// header.
std::string bearer_of(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.size() > 7 && (auth.starts_with("Bearer ") || auth.starts_with("bearer ")))
    return auth.substr(7);
  return "";
}

}  // namespace

// The base class is initialised before the members, so the message is made from `detail` before
// detail_ moves it away. A string detail becomes what() as it stands; any other value is written
// as compact JSON.
HttpError::HttpError(int status, json::Value detail)
    : std::runtime_error(detail.is_string() ? detail.as_string() : json::write_compact(detail)),
      status_(status),
      detail_(std::move(detail)) {}

void not_found(const std::string& what) { throw HttpError(404, what + " not found"); }
void invalid(const std::string& why) { throw HttpError(422, why); }
void conflict(const std::string& why) { throw HttpError(409, why); }

// at() throws std::out_of_range for a name the route's template does not have, which mount()
// answers as a 500: a mistake in the route, not in the request.
const std::string& Call::param(const std::string& name) const { return params.at(name); }

// The fallback is for an absent parameter only; "?q=" is present and gives an empty string.
std::string Call::query(const std::string& name, const std::string& fallback) const {
  return req.has_param(name.c_str()) ? req.get_param_value(name.c_str()) : fallback;
}

// Compares exactly, so "1", "TRUE" and an absent parameter all read as false.
bool Call::flag(const std::string& name) const { return query(name) == "true"; }

// An absent and an empty value both give `fallback`, which is not checked against the range. With
// a range of 1 to 100, "limit=20" gives 20, while "limit=500" and "limit=abc" are answered 422.
long long Call::number(const std::string& name, long long fallback, long long lo,
                       long long hi) const {
  const std::string text = query(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  // `end` shows where parsing stopped: at the start means no digits were found, and before the
  // terminator means trailing text, as in "12x". Both are refused below.
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || n < lo || n > hi)
    invalid(name + " must be a whole number from " + std::to_string(lo) + " to " +
            std::to_string(hi));
  return n;
}

// An explicit JSON null counts as absent, here and in the other body readers. On a route with
// BodyKind::raw the body stays an empty object, so they all give their fallback.
std::string Call::text(const std::string& name, const std::string& fallback) const {
  const json::Value* v = body.find(name);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_string()) invalid(name + " must be a string");
  return v->as_string();
}

std::string Call::required_text(const std::string& name) const {
  // text() gives "" for an absent or null member, so one test covers those and an empty string; a
  // member of another type has already thrown.
  std::string v = text(name);
  if (v.empty()) invalid(name + " is required");
  return v;
}

bool Call::boolean(const std::string& name, bool fallback) const {
  const json::Value* v = body.find(name);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_bool()) invalid(name + " must be a boolean");
  return v->as_bool();
}

double Call::real(const std::string& name, double fallback) const {
  const json::Value* v = body.find(name);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_number()) invalid(name + " must be a number");
  // An integer that fits 64 bits is read as one and then converted; fractions and larger integers
  // are read as a double directly.
  return v->is_integer() && v->fits_int64() ? static_cast<double>(v->as_int()) : v->as_double();
}

// Null means absent or JSON null. An empty object still gives a non-null pointer, so callers can
// tell "not sent" from "sent empty".
const json::Value* Call::object(const std::string& name) const {
  const json::Value* v = body.find(name);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_object()) invalid(name + " must be an object");
  return v;
}

const json::Value* Call::array(const std::string& name) const {
  const json::Value* v = body.find(name);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_array()) invalid(name + " must be an array");
  return v;
}

// Takes effect when the handler returns normally; if it throws later, the error's status replaces
// this one.
void Call::status(int code) { res.status = code; }

// Setting `answered` makes mount() ignore the value the handler returns. An exception thrown
// afterwards still replaces these bytes with the error body.
void Call::raw(std::string bytes, const std::string& content_type) {
  res.set_content(std::move(bytes), content_type.c_str());
  answered = true;
}

void Routes::add(Route route) { routes_.push_back(std::move(route)); }

// These helpers leave Route::body at its default, BodyKind::json, so a route that reads its own
// body has to go through add(). Only get() and post() can open a route to callers who are not
// signed in; the other three fix Access::signed_in.
void Routes::get(const std::string& path, Handler h, Access a) {
  add({"GET", path, a, std::move(h), json::Value(), ""});
}
void Routes::post(const std::string& path, Handler h, Access a) {
  add({"POST", path, a, std::move(h), json::Value(), ""});
}
void Routes::put(const std::string& path, Handler h, json::Value schema) {
  add({"PUT", path, Access::signed_in, std::move(h), std::move(schema), ""});
}
void Routes::patch(const std::string& path, Handler h) {
  add({"PATCH", path, Access::signed_in, std::move(h), json::Value(), ""});
}
void Routes::del(const std::string& path, Handler h) {
  add({"DELETE", path, Access::signed_in, std::move(h), json::Value(), ""});
}

// Reads the table as it is at the time of the call, so routes added later are not in the result.
// Operations are grouped by path template: GET and PUT on one path become the "get" and "put"
// members of a single entry.
json::Value Routes::openapi(const std::string& version) const {
  json::Value doc = json::Value::object();
  doc.member("openapi") = "3.0.3";
  doc.member("info").member("title") = "orva-sandbox (a local stand-in instance)";
  doc.member("info").member("version") = version;
  json::Value& paths = doc.member("paths");
  paths = json::Value::object();
  json::Value& schemas = doc.member("components").member("schemas");
  schemas = json::Value::object();
  for (const Route& r : routes_) {
    std::string method = r.method;
    for (char& c : method) c = static_cast<char>(std::tolower(c));
    json::Value op = json::Value::object();
    if (!r.summary.empty()) op.member("summary") = r.summary;
    // In OpenAPI an empty security list on an operation says that it needs no sign-in.
    if (r.access == Access::open) op.member("security") = json::Value::array();
    if (!r.body_schema.is_null()) {
      const std::string name = schema_name(r);
      // The schema itself is stored under components, and the operation holds just a reference to
      // it, such as "#/components/schemas/AgentsPutBody".
      schemas.member(name) = r.body_schema;
      op.member("requestBody")
          .member("content")
          .member("application/json")
          .member("schema")
          .member("$ref") = "#/components/schemas/" + name;
    }
    op.member("responses").member("200").member("description") = "the answer";
    paths.member(r.path).member(method) = std::move(op);
  }
  return doc;
}

// httplib tries patterns in the order they were registered and takes the first that matches, so
// the order of the table matters: a literal path must be added before a parameter path that would
// match it too.
void Routes::mount(httplib::Server& server, Store& store) const {
  for (const Route& route : routes_) {
    std::vector<std::string> names;
    const std::string pattern = pattern_of(route.path, names);
    // `route` is captured by reference into routes_, so adding a route after mount() could move
    // the elements and leave the handlers dangling. `names` is local to the loop and is therefore
    // copied.
    auto serve = [&store, &route, names](const httplib::Request& req, httplib::Response& res) {
      Call call{req, res, {}, json::Value::object(), "", ""};
      try {
        // matches[0] is the whole path, so name i belongs to match i + 1: for
        // "/api/agents/copilot", matches[1] is "copilot" and becomes params["key"].
        for (std::size_t i = 0; i < names.size() && i + 1 < req.matches.size(); ++i)
          call.params[names[i]] = req.matches[i + 1].str();
        // Sign-in is checked before the body is read, so a caller who is not signed in gets 401
        // even when the JSON is malformed.
        if (route.access == Access::signed_in) {
          call.token = bearer_of(req);
          std::optional<std::string> user;
          {
            // The inner block releases the lock before the handler runs. Handlers lock store.mu
            // themselves, and std::mutex is not recursive, so holding it here would deadlock.
            std::lock_guard<std::mutex> g(store.mu);
            user = store.user_of(call.token);
          }
          if (!user) throw HttpError(401, "not signed in: send Authorization: Bearer TOKEN");
          call.user = *user;
        }
        // An empty body is not an error: call.body stays the empty object it was created with, and
        // required members are reported by the readers on Call.
        if (route.body == BodyKind::json && !req.body.empty()) {
          json::Value parsed;
          try {
            parsed = json::parse(req.body);
          } catch (const json::ParseError& e) {
            // Text that does not parse is a 400; valid JSON of the wrong shape, such as "[1]", is
            // a 422 below.
            throw HttpError(400, std::string("the body is not valid JSON: ") + e.what());
          }
          if (!parsed.is_object()) throw HttpError(422, "the body must be a JSON object");
          call.body = std::move(parsed);
        }
        json::Value out = route.handler(call);
        // A status set through Call::status() is kept, since only the content is written here.
        if (!call.answered) res.set_content(json::write_plain(out), "application/json");
      } catch (const HttpError& e) {
        // This handler must come before the one for std::exception, which is a base of HttpError
        // and would turn every chosen status into a 500.
        answer_json(res, e.status(), detail_body(e.detail()));
      } catch (const std::exception& e) {
        answer_json(res, 500, detail_body(std::string("internal error: ") + e.what()));
      }
    };
    // The method is compared in exact upper case, and one route registers at most one handler.
    if (route.method == "GET") server.Get(pattern, serve);
    if (route.method == "POST") server.Post(pattern, serve);
    if (route.method == "PUT") server.Put(pattern, serve);
    if (route.method == "PATCH") server.Patch(pattern, serve);
    if (route.method == "DELETE") server.Delete(pattern, serve);
  }
}

}  // namespace vantrel::sandbox
