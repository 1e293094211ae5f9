#include "cli/vtl/client.h"

#include "cli/base/cli_error.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::vtl {

namespace {

constexpr const char* NO_CREDENTIALS =
    "no credentials — set VANTREL_CLI_USER and VANTREL_CLI_PASSWORD, or pass --user/--password; "
    "in CI, set VANTREL_TOKEN to a service account's svc/<name>:<secret>. The instance API key "
    "is not accepted here: it is scoped to the agent surface, and these commands read the "
    "governance plane.";

// The first non-empty of an option and an environment variable.
std::string option_or_env(const std::string& option, const Console& con, const char* name) {
  return !option.empty() ? option : con.get_or_empty(name);
}

}  // namespace

Client Client::anonymous(Ctx& ctx) { return Client(make_client(ctx.g.url, ctx.g.timeout)); }

Client Client::signed_in(Ctx& ctx) {
  // A user name on the command line means a person at the keyboard: a token in the
  // environment is then not theirs to use.
  std::string credential = ctx.g.token;
  if (credential.empty() && ctx.g.user.empty()) credential = ctx.con.get_or_empty("VANTREL_TOKEN");
  Client client = anonymous(ctx);
  // Whatever the instance echoes back, no line or error shows the credential in use.
  if (!credential.empty()) {
    remember_credential(ctx.con, credential);
    const std::string bearer = _bearer(*client.http_, credential);
    ctx.con.add_secret(bearer);
    client.http_->set_header("Authorization", "Bearer " + bearer);
    return client;
  }
  const std::string user = option_or_env(ctx.g.user, ctx.con, "VANTREL_CLI_USER");
  const std::string password = option_or_env(ctx.g.password, ctx.con, "VANTREL_CLI_PASSWORD");
  if (user.empty() || password.empty()) throw CliError(NO_CREDENTIALS);
  ctx.con.add_secret(password);
  json::Value body = json::Value::object();
  body.member("username") = user;
  body.member("password") = password;
  HttpResponse resp = client.send("POST", "/api/login", {}, body);
  if (resp.status != 200)
    throw CliError("sign-in failed for '" + user + "' (" + std::to_string(resp.status) + ")");
  // Cookies the answer set stay in the client's store; a bearer, when given, goes on top.
  const json::Value answer = resp.body.empty() ? json::Value::object() : json::parse(resp.body);
  const std::string token = answer.get_string("token");
  ctx.con.add_secret(token);
  if (!token.empty()) client.http_->set_header("Authorization", "Bearer " + token);
  return client;
}

HttpResponse Client::send(const std::string& method, const std::string& path, const Params& params,
                          const std::optional<json::Value>& body) {
  HttpRequest req;
  req.method = method;
  req.path = path;
  add_params(req, params);
  if (body) {
    req.body = json::write_plain(*body);
    req.content_type = "application/json";
  }
  return http_->send(req);
}

json::Value Client::get(const std::string& path, const Params& params) {
  return _checked(send("GET", path, params), path);
}

json::Value Client::post(const std::string& path, const json::Value& body) {
  return _checked(send("POST", path, {}, body), path);
}

}  // namespace vantrel::cli::vtl
