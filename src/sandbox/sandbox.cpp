/*
 * Builds the sandbox instance and runs it. The constructor has the route groups fill one table
 * over the shared Store, writes the OpenAPI document from that table, sets up the HTTP server and
 * mounts the table last. From then on a request passes the optional delay, its route's handler
 * and, for an error without a body, the fallback that words one. The caller must call bind()
 * before serve(), since serve() listens on the socket that bind() took.
 */
#include "sandbox/sandbox.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "sandbox/groups.h"
#include "sandbox/http_server.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

constexpr std::size_t KEEP_ALIVE_REQUESTS = 100;

// Words the errors that reach the error handler with no body of their own. A GET for /x that
// matches no route reads "Not Found: no route GET /x".
std::string default_detail(const httplib::Request& req, int status) {
  switch (status) {
    case 404:
      return "Not Found: no route " + req.method + " " + req.path;
    case 405:
      return "Method Not Allowed";
    case 413:
      return "the request body is larger than " + std::to_string(MAX_BODY_BYTES) + " bytes";
    case 414:
      return "the request line is too long";
    case 400:
      return "bad request";
    default:
      return "HTTP " + std::to_string(status);
  }
}

ServerLimits limits_of(const Options& o) {
  ServerLimits l;
  l.threads = o.threads;
  l.head = o.head_deadline;
  l.body = o.body_deadline;
  return l;
}

}  // namespace

// Field order matters: the store is built first, because the server takes its limits from
// store.options() once `o` has been moved from. Destruction runs in reverse, so the server goes
// before the document and store its handlers refer to.
struct Sandbox::Impl {
  explicit Impl(Options o) : store(std::move(o)), server(limits_of(store.options())) {}
  Store store;
  Routes routes;
  json::Value openapi;
  HttpServer server;
};

Sandbox::Sandbox(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Routes& r = impl_->routes;
  StoreRoutes groups(r, impl_->store);
  add_auth_routes(groups);
  add_status_routes(groups);
  add_agent_routes(groups);
  add_bundle_routes(groups);
  add_eval_routes(groups);
  add_ticket_routes(groups);
  add_catalogue_routes(groups);
  add_connector_routes(groups);
  add_search_routes(groups);
  add_policy_routes(groups);
  add_tenant_routes(groups);
  add_playground_routes(groups);
  add_try_routes(groups);
  add_audit_routes(groups);
  add_archive_routes(groups);
  add_legacy_routes(groups);
  json::Value* doc = &impl_->openapi;
  // Added before the document is built, so the document lists this route too. The handler reads
  // through the pointer at request time, when the document is filled; nothing changes it after
  // construction, so no lock is needed.
  r.get(
      "/openapi.json", [doc](Call&) { return *doc; }, Access::open);
  impl_->openapi = r.openapi(ORVA_SANDBOX_VERSION);

  httplib::Server& server = impl_->server;
  server.set_payload_max_length(MAX_BODY_BYTES);
  server.set_tcp_nodelay(true);  // small answers go out at once, not after a delayed ACK
  // Busy clients keep their connections this many requests long, then make room for others.
  server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  if (const auto latency = impl_->store.options().latency; latency.count() > 0) {
    // Each request waits on its own worker, so answers in flight are delayed side by side.
    server.set_pre_routing_handler([latency](const httplib::Request&, httplib::Response&) {
      std::this_thread::sleep_for(latency);
      // Unhandled lets the server go on to the matching route; Handled would end the request here.
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // A body already written, such as a handler's own {"detail": ...}, is kept.
    if (!res.body.empty()) return;
    json::Value body = json::Value::object();
    body.member("detail") = default_detail(req, res.status);
    res.set_content(json::write_plain(body), "application/json");
  });
  r.mount(server, impl_->store);
}

Sandbox::~Sandbox() = default;

int Sandbox::bind() {
  const std::string& host = impl_->store.options().host;
  const int wanted = impl_->store.options().port;
  int port = wanted;
  // Port 0 lets the system choose, so the port returned is the one actually bound and not the one
  // in the options.
  if (wanted == 0) {
    port = impl_->server.bind_to_any_port(host.c_str());
    if (port <= 0) throw std::runtime_error("cannot listen on " + host);
  } else if (!impl_->server.bind_to_port(host.c_str(), wanted)) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(wanted) +
                             " (in use? pass --port 0 for a free port)");
  }
  impl_->server.widen_backlog();
  return port;
}

bool Sandbox::serve() { return impl_->server.listen_after_bind(); }

void Sandbox::stop() { impl_->server.stop(); }

Store& Sandbox::store() { return impl_->store; }

}  // namespace vantrel::sandbox
