// The sandbox's routes: one table from which the HTTP server is wired and the OpenAPI
// document is written, so the document lists exactly the routes that are served.
//
// A handler gets a Call (path parameters, query, the JSON body already parsed and checked to
// be an object, the signed-in user) and returns the JSON answer; it fails by throwing
// HttpError, which becomes {"detail": ...} with its status. Handlers run on the server's
// threads; the groups register theirs through StoreRoutes, which locks the Store for them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/json/value.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vantrel::sandbox {

class Store;

// A failure answered as {"detail": detail} with `status`.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, json::Value detail);
  int status() const { return status_; }
  const json::Value& detail() const { return detail_; }

 private:
  int status_;
  json::Value detail_;
};

[[noreturn]] void not_found(const std::string& what);  // 404 "{what} not found"
[[noreturn]] void invalid(const std::string& why);     // 422 why
[[noreturn]] void conflict(const std::string& why);    // 409 why

struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  std::map<std::string, std::string> params;  // path parameters by template name
  json::Value body;                           // the JSON body (an object), or an empty object
  std::string user;                           // the signed-in user; empty on open routes
  std::string token;                          // the bearer token that signed in

  const std::string& param(const std::string& name) const;
  // The query value of `name`, or `fallback` when absent.
  std::string query(const std::string& name, const std::string& fallback = "") const;
  bool flag(const std::string& name) const;  // query value "true"
  // A bounded whole-number query value; 422 when it is not one.
  long long number(const std::string& name, long long fallback, long long lo, long long hi) const;

  // Typed reads of body members: absent gives `fallback`; a member of another type is 422.
  std::string text(const std::string& name, const std::string& fallback = "") const;
  std::string required_text(const std::string& name) const;  // 422 when absent or empty
  bool boolean(const std::string& name, bool fallback) const;
  double real(const std::string& name, double fallback) const;
  const json::Value* object(const std::string& name) const;  // null when absent
  const json::Value* array(const std::string& name) const;   // null when absent

  // Sets a non-200 success status (201, 202).
  void status(int code);
  // Answers with raw bytes instead of the returned JSON.
  void raw(std::string bytes, const std::string& content_type);
  // True once raw() or a streaming provider has answered.
  bool answered = false;
};

enum class Access { open, signed_in };
// How the request body is read: JSON (parsed and checked to be an object), or left to the
// handler (form-encoded OAuth requests, multipart uploads).
enum class BodyKind { json, raw };

using Handler = std::function<json::Value(Call&)>;

struct Route {
  std::string method;  // GET, POST, PUT, PATCH, DELETE
  std::string path;    // template: "/api/agents/{key}"
  Access access = Access::signed_in;
  Handler handler;
  json::Value body_schema;  // a JSON schema of the request body, or null
  std::string summary;
  BodyKind body = BodyKind::json;
};

class Routes {
 public:
  void add(Route route);
  void get(const std::string& path, Handler h, Access a = Access::signed_in);
  void post(const std::string& path, Handler h, Access a = Access::signed_in);
  void put(const std::string& path, Handler h, json::Value schema = json::Value());
  void patch(const std::string& path, Handler h);
  void del(const std::string& path, Handler h);

  const std::vector<Route>& all() const { return routes_; }
  // The OpenAPI 3 document of every route: paths with their operations and, for a body with
  // a schema, a $ref into components.schemas.
  [[nodiscard]] json::Value openapi(const std::string& version) const;
  // Registers every route on `server`, with sign-in checked against `store`.
  void mount(httplib::Server& server, Store& store) const;

 private:
  std::vector<Route> routes_;
};

// The largest request body accepted; a larger one is answered 413.
inline constexpr std::size_t MAX_BODY_BYTES = 1 << 20;

}  // namespace vantrel::sandbox
