// Sign-in: password, the device-code flow (approved by itself after the second poll),
// service-account client credentials; the signed-in user and sign-out.
#include <httplib.h>

#include "sandbox/groups.h"
#include "vantrel/crypto/digest.h"

namespace vantrel::sandbox {

namespace {

// Issues and revokes the tokens that sign a caller in. Password login, the device flow and
// service-account credentials each end in s.mint for a fixed identity, and their routes are open
// because the caller has no token yet. The device flow keeps its state in device_codes: one route
// creates a grant, and the token route counts polls on it until it hands out a token and removes
// it. Sign-ins are audited, as are refused passwords and refused service-account secrets.
constexpr const char* DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
// Polls answered "authorization_pending" before the code counts as approved.
constexpr int PENDING_POLLS = 2;

// Role and permissions are fixed here and derived from the name alone: the service account gets
// the short ci list, and any other name gets the admin list. A permission added elsewhere shows up
// in /api/me only when it is added here too.
json::Value me_of(const std::string& user) {
  json::Value me = json::Value::object();
  me.member("username") = user;
  json::Value perms = json::Value::array();
  if (user == SERVICE_ACCOUNT) {
    me.member("role") = "ci";
    for (const char* p : {"agents.read", "agents.apply", "policies.read", "evals.run"})
      perms.push_back(p);
  } else {
    me.member("role") = "admin";
    for (const char* p :
         {"agents.read", "agents.write", "agents.apply", "tickets.write", "policies.write",
          "access.read", "audit.read", "secrets.write", "archive.request", "approvals.decide"})
      perms.push_back(p);
  }
  me.member("permissions") = std::move(perms);
  me.member("sandbox") = true;
  return me;
}

// Puts the code in "error", where OAuth clients look for it, and repeats it in "detail". The
// answer is returned, not thrown, so callers must return it at once or the handler would go on.
json::Value oauth_error(httplib::Response& res, int status, const std::string& error) {
  res.status = status;
  json::Value out = one("error", error);
  out.member("detail") = error;
  return out;
}

}  // namespace

void add_auth_routes(StoreRoutes& r) {
  r.get(
      "/.well-known/oauth-authorization-server",
      [](Call&) {
        json::Value meta = json::Value::object();
        meta.member("issuer") = "orva-sandbox";
        meta.member("device_authorization_endpoint") = "/api/oauth/device";
        meta.member("token_endpoint") = "/api/oauth/token";
        meta.member("grant_types_supported").push_back(DEVICE_GRANT);
        return meta;
      },
      Access::open);

  r.post(
      "/api/oauth/device",
      [](Call& c, Store& s) {
        // The body is registered as raw, so the form fields are read from the request itself. A
        // missing client_id reads as empty and is refused.
        if (c.req.get_param_value("client_id").empty())
          return oauth_error(c.res, 400, "invalid_client");
        // Two codes with different uses: the long one keys the grant and is what the client polls
        // with, while the short one is for a person to read and is kept inside the grant.
        const std::string code = random_hex(16);
        const std::string user_code = random_hex(2) + "-" + random_hex(2);
        json::Value grant = json::Value::object();
        grant.member("polls") = 0;
        grant.member("user_code") = user_code;
        s.data.member("device_codes").member(code) = std::move(grant);
        json::Value out = json::Value::object();
        out.member("device_code") = code;
        out.member("user_code") = user_code;
        // Built from the Host header, so the links use the address the client itself reached the
        // server by.
        const std::string base = "http://" + c.req.get_header_value("Host");
        out.member("verification_uri") = base + "/device";
        out.member("verification_uri_complete") = base + "/device?code=" + user_code;
        out.member("interval") = s.options().pace;  // seconds; 0 in tests
        out.member("expires_in") = 600;
        return out;
      },
      Access::open, BodyKind::raw);

  r.get(
      "/device",
      [](Call& c) {
        c.raw("orva-sandbox approves device sign-ins by itself: go back to your terminal.\n",
              "text/plain");
        return json::Value();
      },
      Access::open);

  r.post(
      "/api/oauth/token",
      [](Call& c, Store& s) {
        if (c.req.get_param_value("grant_type") != DEVICE_GRANT)
          return oauth_error(c.res, 400, "unsupported_grant_type");
        json::Value* grant =
            s.data.member("device_codes").find(c.req.get_param_value("device_code"));
        // Covers both a code that was never issued and one already exchanged, since the exchange
        // erases the grant.
        if (grant == nullptr) return oauth_error(c.res, 400, "invalid_grant");
        // The count includes the current poll and is stored before it is tested. Polls 1 and 2 are
        // answered as pending, and the third gets the token.
        const std::int64_t polls = grant->member("polls").as_int() + 1;
        grant->member("polls") = polls;
        if (polls <= PENDING_POLLS) return oauth_error(c.res, 400, "authorization_pending");
        // Erasing the grant makes the code single-use. The grant pointer is invalid from here on
        // and must not be read again.
        s.data.member("device_codes").as_object().erase(c.req.get_param_value("device_code"));
        s.audit(DEMO_USER, "auth.device_login", "user/demo");
        json::Value out = json::Value::object();
        out.member("access_token") = s.mint(DEMO_USER);
        out.member("token_type") = "bearer";
        return out;
      },
      Access::open, BodyKind::raw);

  r.post(
      "/api/login",
      [](Call& c, Store& s) {
        const std::string user = c.required_text("username");
        const std::string password = c.required_text("password");
        // The password is compared only when the name is right. The constant-time comparison keeps
        // the response time from showing how much of the password matched.
        const bool ok = user == DEMO_USER && crypto::constant_time_equal(password, s.password());
        if (!ok) {
          // The refusal is recorded before the throw, which leaves the handler. The name in the
          // event is the one the caller typed, whether or not such a user exists.
          s.audit(user, "auth.login", "user/" + user, json::Value::object(), "denied");
          throw HttpError(401, "wrong user name or password");
        }
        s.audit(user, "auth.login", "user/" + user);
        json::Value out = json::Value::object();
        out.member("token") = s.mint(user);
        out.member("username") = user;
        return out;
      },
      Access::open);

  r.post(
      "/api/service-accounts/token",
      [](Call& c, Store& s) {
        const std::string id = c.required_text("client_id");
        const std::string secret = c.required_text("client_secret");
        // A wrong id and a wrong secret share one branch and one message, so the answer does not
        // tell which of the two was wrong.
        if (id != SERVICE_ACCOUNT || !crypto::constant_time_equal(secret, s.service_secret())) {
          s.audit(id, "auth.service_account", id, json::Value::object(), "denied");
          throw HttpError(401, "unknown service account or wrong secret");
        }
        s.audit(id, "auth.service_account", id);
        json::Value out = json::Value::object();
        out.member("access_token") = s.mint(id);
        out.member("token_type") = "bearer";
        out.member("expires_in") = 3600;
        return out;
      },
      Access::open);

  r.get("/api/me", [](Call& c) { return me_of(c.user); });

  r.post("/api/logout", [](Call& c, Store& s) {
    // Passes on only the token this request came with, not the user's name.
    s.revoke(c.token);
    s.audit(c.user, "auth.logout", "user/" + c.user);
    return json::Value::object();
  });
}

}  // namespace vantrel::sandbox
