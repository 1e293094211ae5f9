// The sandbox in this process on an ephemeral loopback port with no built-in delays, and a
// client signed in as the seeded user, for the sandbox's own tests.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "sandbox/sandbox.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

// Runs a sandbox on a thread of its own and gives tests an HTTP client that is already signed in.
// The constructor binds first to learn the port, then starts serving, and only then logs in, since
// the login needs a running server. The token it gets goes into the headers that send() uses. The
// destructor stops the sandbox before joining, because the join waits for serve() to return.
class Running {
 public:
  explicit Running(Options o = {}) : sandbox_(with_ephemeral_port(std::move(o))) {
    port_ = sandbox_.bind();
    thread_ = std::thread([this] { sandbox_.serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    json::Value body = json::Value::object();
    body.member("username") = DEMO_USER;
    body.member("password") = sandbox_.store().password();
    auto res = client_->Post("/api/login", json::write_plain(body), "application/json");
    token_ = json::parse(res->body).get_string("token");
    headers_ = {{"Authorization", "Bearer " + token_}};
  }
  ~Running() {
    sandbox_.stop();
    thread_.join();
  }

  // Any method not named here is sent as DELETE. A GET ignores the body.
  httplib::Result send(const std::string& method, const std::string& path,
                       const std::string& body = "", bool signed_in = true) {
    const httplib::Headers h = signed_in ? headers_ : httplib::Headers{};
    const char* type = "application/json";
    if (method == "GET") return client_->Get(path.c_str(), h);
    if (method == "POST") return client_->Post(path.c_str(), h, body, type);
    if (method == "PUT") return client_->Put(path.c_str(), h, body, type);
    if (method == "PATCH") return client_->Patch(path.c_str(), h, body, type);
    return client_->Delete(path.c_str(), h, body, type);
  }
  Sandbox& sandbox() { return sandbox_; }
  int port() const { return port_; }

 private:
  // Replaces the caller's port and pace; the other options are kept.
  static Options with_ephemeral_port(Options o) {
    o.port = 0;
    o.pace = 0;
    return o;
  }
  Sandbox sandbox_;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
  httplib::Headers headers_;
};

}  // namespace vantrel::sandbox
