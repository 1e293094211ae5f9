// The sign-in commands: auth login|logout|status, login, logout, whoami.
#include "cli/commands/auth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli/base/browser.h"
#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/interrupt.h"
#include "cli/base/registry.h"
#include "cli/output/output.h"
#include "cli/store/config.h"
#include "vantrel/json/json.h"

#ifndef ORVA_PUBLIC_URL
#define ORVA_PUBLIC_URL "https://app.halvrin.example"
#endif

namespace vantrel::cli {

namespace {

constexpr const char* CLIENT_ID = "orva-cli";
constexpr const char* DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
constexpr double DEFAULT_INTERVAL = 5;
constexpr double DEFAULT_EXPIRES_IN = 600;
constexpr double SLOW_DOWN_STEP = 5;
// What the instance may ask for: a poll at most once a second and at least once a minute, and
// a sign-in that waits at most a day.
constexpr double MIN_INTERVAL = 1;
constexpr double MAX_INTERVAL = 60;
constexpr double MAX_EXPIRES_IN = 86400;

constexpr const char* AUTH_LOGIN_DESCRIPTION =
    "Log in to the current environment. Uses the server's device-code flow when it offers one; "
    "otherwise reads ORVA_TOKEN, a token from stdin (--token-stdin), or a hidden prompt. "
    "--username signs in with a password (hidden prompt) and stores the resulting session, "
    "never the password. Service-account tokens (svc/NAME:SECRET) are accepted.";

std::string default_host() {
  std::string_view url = ORVA_PUBLIC_URL;
  // The scheme has to go first, since its ":" would otherwise end the host at the next cut and
  // leave just "https".
  if (std::size_t p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  url = url.substr(0, url.find_first_of("/:?#"));
  if (std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

std::string login_description() {
  return "Sign in to the current instance (" + default_host() +
         " unless you chose another). Opens your browser, where you approve with your usual "
         "sign-in, including SSO.";
}

// A refused credential gets its own exit status, so a script can tell a 401 from, say, a 500.
int refusal_code(long status) { return status == 401 || status == 403 ? EXIT_AUTH : EXIT_ERROR; }

HttpRequest form_post(const std::string& endpoint,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpRequest r;
  r.method = "POST";
  // Endpoints come from the instance's metadata and may be full URLs, which pass unchanged; a bare
  // "oauth/token" becomes "/oauth/token".
  r.path = endpoint.starts_with("http://") || endpoint.starts_with("https://") ||
                   endpoint.starts_with("/")
               ? endpoint
               : "/" + endpoint;
  r.body = form_body(fields);
  r.content_type = "application/x-www-form-urlencoded";
  return r;
}

// The body as a JSON object; an empty body, other JSON or no JSON at all as an empty object.
json::Value object_of(const std::string& body) {
  try {
    json::Value v = json::parse(body);
    if (v.is_object()) return v;
  } catch (const json::ParseError&) {
  }
  // Callers can look up fields straight away and treat a malformed answer like one that lacks the
  // field.
  return json::Value::object();
}

// NaN and infinity are turned away because std::clamp would let NaN through and millis would then
// cast it to an integer. A number sent as text, such as "5", also gives the fallback.
double number_or(const json::Value& v, double fallback) {
  return v.is_number() && std::isfinite(v.as_double()) ? v.as_double() : fallback;
}

// Strings come back without JSON quotes; other values as their JSON text.
std::string text_of(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  return json::write_plain(v);
}

// Fractions of a millisecond are cut off: 1.5 seconds gives 1500. Callers clamp their values
// first, at most to 86400 seconds, so the product fits easily.
std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

// Overwrites a secret's bytes before the string lets go of them.
void wipe(std::string& secret) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is not read
  // again; clear() alone would just reset the length.
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
  secret.clear();
}

// Trades a password for a session token at /api/login. The password passes through three strings
// here, the input, the JSON body and the request text, and each is wiped as soon as the next one
// holds it or the request is over.
std::string password_sign_in(Console& con, Session& s, const LoginOptions& o) {
  std::string password =
      _read_secret(con, "Password for " + o.username + "@" + s.env() + ": ", o.password_stdin);
  con.add_secret(password);  // a detail that echoes it is masked
  json::Value body = json::Value::object();
  body.member("username") = o.username;
  body.member("password") = password;
  wipe(password);
  HttpRequest req;
  req.method = "POST";
  req.path = "/api/login";
  req.body = json::write_plain(body);
  req.content_type = "application/json";
  wipe(body.member("password").as_string());
  HttpResponse resp;
  try {
    resp = s.exchange(s.anonymous(), req);
  } catch (...) {
    // The request text still holds the password when the exchange throws, so it is wiped on this
    // path too before the error goes on.
    wipe(*req.body);
    throw;
  }
  wipe(*req.body);
  if (resp.status != 200) {
    const std::string detail = _detail(resp);
    throw CliError(
        "sign-in failed for '" + o.username + "' (" + std::to_string(resp.status) + "): " + detail,
        refusal_code(resp.status), {o.username, detail});
  }
  std::string token = object_of(resp.body).get_string("token");
  // Without this check sign_in would see an empty token and go on to ask for an API token.
  if (token.empty()) throw CliError("the server signed in but returned no session token");
  return token;
}

// "Bearer ..." for `token`, exchanging a service account's client credentials.
std::string bearer_header(Session& s, HttpClient& client, const std::string& token) {
  std::string bearer = bearer_from(s, client, token);
  // The exchanged bearer can differ from the stored token, so it is registered as a secret of its
  // own.
  s.console().add_secret(bearer);
  return "Bearer " + bearer;
}

// Finds a token, proves it against /api/me, then saves it. The order matters: each source is tried
// while `token` is still empty, and nothing is written until the instance has accepted the
// credential.
int sign_in(Args& args, const LoginOptions& o, Session& s) {
  Console& con = args.con;
  const std::string orva_token = con.get_or_empty("ORVA_TOKEN");
  std::string token;
  // The device flow runs when the user named no other way in. It returns "" if the instance does
  // not offer it, which leads to the hidden prompt below.
  if (!o.token_stdin && o.username.empty() && orva_token.empty()) token = _device_flow(s);
  // A username rules out ORVA_TOKEN, so --username signs in with a password even when the variable
  // is set.
  if (token.empty() && !orva_token.empty() && o.username.empty()) {
    token = orva_token;
  } else if (token.empty() && !o.username.empty()) {
    token = password_sign_in(con, s, o);
  }
  if (token.empty())
    token = _read_secret(con, "API token for " + s.env() + " (" + s.url() + "): ", o.token_stdin);
  remember_credential(con, token);

  HttpClient& client = s.anonymous();
  // Set after the device flow and password requests, which use this same client and must go out
  // without the header.
  client.set_header("Authorization", bearer_header(s, client, token));
  HttpRequest me_req;
  me_req.path = "/api/me";
  HttpResponse me = s.exchange(client, me_req);
  // Throwing ahead of save_credential is what keeps an earlier stored entry intact when the new
  // token is refused.
  if (me.status != 200)
    throw CliError("the token was refused by " + s.url() + " (" + std::to_string(me.status) + ")",
                   refusal_code(me.status));
  const json::Value who = object_of(me.body);

  json::Value entry = json::Value::object();
  // This is the token as obtained, not the bearer it was exchanged for; a service account keeps
  // its long-lived form and can be exchanged again later.
  entry.member("token") = token;
  entry.member("kind") = config::token_kind(token);
  entry.member("user") = who.get_string("username");
  // cmd_auth_logout passes the entry and the current URL to credential_for before it sends the
  // token anywhere.
  entry.member("url") = s.url();
  entry.member("saved_at") = static_cast<std::int64_t>(std::time(nullptr));
  config::save_credential(con, s.env(), entry);
  note(con, "Logged in to " + from_outside(con, s.env()) + " (" + from_outside(con, s.url()) +
                ") as " + from_outside(con, who.get_string("username")) + " [" +
                from_outside(con, who.get_string("role", "?")) + "]. Credential saved to " +
                config::credentials_path(con).string() + " (0600).");
  return EXIT_OK;
}

// Mode 384 (octal 600) gives "0o600". A 32-bit value needs at most 11 octal digits, which with the
// prefix and terminator fits the 16 bytes.
std::string octal_mode(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0o%o", mode);
  return buf;
}

}  // namespace

// Reads the instance's metadata, asks for a device code, shows the user code, then polls the token
// endpoint. An instance that does not offer the flow gives "", so sign_in can try another way;
// once the code has been shown, a refusal or time-out throws instead.
std::string _device_flow(Session& s, const PollSleep& sleep, const PollClock& clock) {
  auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
  Console& con = s.console();
  HttpClient& client = s.anonymous();
  json::Value meta;
  try {
    HttpRequest req;
    req.path = "/.well-known/oauth-authorization-server";
    HttpResponse resp = client.send(req);
    if (resp.status != 200) return "";
    meta = json::parse(resp.body);
  } catch (const Interrupted&) {
    // An interrupt has to end the command, not pass for missing metadata as the handler below
    // would have it.
    throw;
  } catch (const std::exception&) {
    return "";  // no metadata: sign-in goes on with the next way in
  }
  const std::string device_endpoint = meta.get_string("device_authorization_endpoint");
  const std::string token_endpoint = meta.get_string("token_endpoint");
  // Both endpoints are needed: one issues the code, the other is polled for the token.
  if (device_endpoint.empty() || token_endpoint.empty()) return "";

  HttpResponse auth = s.exchange(client, form_post(device_endpoint, {{"client_id", CLIENT_ID}}));
  if (auth.status != 200) return "";
  const json::Value grant = object_of(auth.body);
  // The complete address already carries the user code, so the user need not type it; the plain
  // one is the fallback.
  std::string uri = grant.get_string("verification_uri_complete");
  if (uri.empty()) uri = grant.get_string("verification_uri");
  const std::string device_code = grant.get_string("device_code");

  note(con, "Your sign-in code: " +
                paint(con, from_outside(con, grant.get_string("user_code")), "bold", Stream::Err));
  note(con, "Opening " + from_outside(con, uri) + " in your browser.");
  note(con, "Check the code matches, then approve. Waiting...");
  (void)open_browser(con, uri);  // the code and the address above are enough without it

  // A missing interval gives 5 seconds, 0 is raised to 1 and 300 is lowered to 60.
  double interval =
      std::clamp(number_or(grant["interval"], DEFAULT_INTERVAL), MIN_INTERVAL, MAX_INTERVAL);
  // A negative lifetime becomes 0, so the loop below never runs and the sign-in times out at once.
  const double expires_in =
      std::clamp(number_or(grant["expires_in"], DEFAULT_EXPIRES_IN), 0.0, MAX_EXPIRES_IN);
  const auto deadline = now() + millis(expires_in);
  const std::vector<std::pair<std::string, std::string>> poll = {
      {"grant_type", DEVICE_GRANT}, {"device_code", device_code}, {"client_id", CLIENT_ID}};
  // Waits before each poll, the first included. With a lifetime of 600 and an interval of 5 that
  // makes at most 120 polls. The deadline is tested before the wait, so the last poll may come
  // slightly after it.
  while (now() < deadline) {
    if (sleep)
      sleep(millis(interval));
    else
      interruptible_sleep(millis(interval));
    HttpResponse resp = s.exchange(client, form_post(token_endpoint, poll));
    const json::Value answer = object_of(resp.body);
    const std::string access = answer.get_string("access_token");
    // A 200 without a token falls through; if it names no error either, the throw below reports
    // the status.
    if (resp.status == 200 && !access.empty()) return access;
    // A null or empty `error` names no error: the status stands in for it.
    const json::Value& error = answer["error"];
    const std::string code = error.is_null() ? "" : text_of(error);
    if (code == "slow_down") {
      // The longer wait holds for the rest of the sign-in: 5 becomes 10, then 15, and stops
      // growing at 60.
      interval = std::min(interval + SLOW_DOWN_STEP, MAX_INTERVAL);
    } else if (code != "authorization_pending") {
      // Anything but "slow_down" and "authorization_pending" is final, so polling stops here.
      throw CliError(
          "device sign-in failed: " + (code.empty() ? std::to_string(resp.status) : code),
          EXIT_AUTH, {code});
    }
  }
  throw CliError("device sign-in timed out", EXIT_AUTH);
}

int cmd_auth_login(Args& args, const LoginOptions& opts) {
  return _run(args, [&](Session& s) { return sign_in(args, opts, s); });
}

// Works from the stored entry alone, so a token in ORVA_TOKEN is neither ended nor removed.
int cmd_auth_logout(Args& args) {
  return _run(args, [&](Session& s) {
    Console& con = args.con;
    const json::Value creds = config::load_credentials(con);
    const json::Value& entry = creds[s.env()];
    const std::string token = entry.get_string("token");
    // An entry without a kind has it worked out from the token itself.
    const std::string kind = entry.get_string("kind", config::token_kind(token));
    // Just a session has something to end at the server; API tokens are simply forgotten locally.
    if (kind == "session" && !token.empty() && credential_for(entry, s.url())) {
      // Ends the session at the instance too (its own instance only); whatever happens there, it
      // is forgotten here.
      try {
        HttpRequest req;
        req.method = "POST";
        req.path = "/api/logout";
        // The header goes on this one request, not on the shared client.
        req.headers = {{"Authorization", "Bearer " + token}};
        (void)s.anonymous().send(req);
      } catch (const Interrupted&) {
        // Leaves before the deletion below, so an interrupted logout keeps the stored entry.
        throw;
      } catch (const std::exception&) {
      }
    }
    const bool deleted = config::delete_credential(con, s.env());
    s.close();
    const std::string env = from_outside(con, s.env());
    note(con, deleted ? "Logged out of " + env + "." : "No stored credential for " + env + ".");
    return EXIT_OK;
  });
}

// Builds one report object that serves both as the structured output and as the source of the
// table rows. A refused token is part of the answer, not a failure of the command: it ends up in
// the "error" field.
int cmd_auth_status(Args& args) {
  return _run(args, [&](Session& s) {
    Console& con = args.con;
    const auto [token, source] = s.token_source();
    json::Value report = json::Value::object();
    report.member("env") = s.env();
    report.member("url") = s.url();
    // Starts as false and turns true once /api/me has answered, so a missing token or a failed
    // request needs no further handling.
    report.member("logged_in") = false;
    report.member("credential_source") = source.empty() ? json::Value() : json::Value(source);
    report.member("credential_kind") =
        token.empty() ? json::Value() : json::Value(config::token_kind(token));
    report.member("credentials_file") = config::credentials_path(con).string();
    const auto mode = config::credentials_mode(con);
    report.member("credentials_mode") = mode ? json::Value(octal_mode(*mode)) : json::Value();
    if (!token.empty()) {
      try {
        const json::Value me = s.get("/api/me");
        report.member("logged_in") = true;
        report.member("user") = me["username"];
        report.member("role") = me["role"];
        const json::Value& permissions = me["permissions"];
        // Reports how many permissions there are, not which; anything but an array counts as 0.
        report.member("permissions") =
            static_cast<std::int64_t>(permissions.is_array() ? permissions.size() : 0);
      } catch (const CliError& e) {
        // Masked as the error would be shown.
        report.member("error") = masked(con, e.what(), e.outside());
      }
    }
    // The table shows the field names and the error as orva's words, the rest as the values
    // they are.
    std::vector<Row> rows;
    for (const auto& [field, value] : report.as_object())
      rows.push_back(
          {own_cell(con, field), field == "error" ? own_cell(con, text_of(value)) : value});
    emit(con, _fmt(args), report, std::vector<std::string>{"field", "value"}, rows);
    return report["logged_in"].as_bool() ? EXIT_OK : EXIT_ERROR;
  });
}

void register_auth(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "auth", "log in, log out, and show who you are");

  auto o = std::make_shared<LoginOptions>();
  CLI::App* c = tree.command(
      *g, "login", "store a credential for the current environment",
      [o](Args& a) { return cmd_auth_login(a, *o); }, OptionSet::Connection,
      AUTH_LOGIN_DESCRIPTION);
  c->add_option("--username", o->username, "sign in as this user (password prompted)");
  c->add_flag("--token-stdin", o->token_stdin, "read the token from stdin");
  c->add_flag("--password-stdin", o->password_stdin,
              "read the password from stdin (with --username)");
  tree.command(*g, "logout", "forget the current environment's credential", cmd_auth_logout);
  tree.command(*g, "status", "show who you are signed in as (never the token)", cmd_auth_status);

  // A second options object, so the two login commands do not write to the same fields.
  auto lo = std::make_shared<LoginOptions>();
  c = tree.command(
      tree.root(), "login", "sign in through your browser",
      [lo](Args& a) { return cmd_auth_login(a, *lo); }, OptionSet::Connection, login_description());
  c->add_option("--username", lo->username, "sign in with a password instead (prompted)");
  c->add_flag("--token-stdin", lo->token_stdin, "read a token from stdin instead");
  // An empty group name hides the flag from the help while it still works.
  c->add_flag("--password-stdin", lo->password_stdin)->group("");
  tree.command(tree.root(), "logout", "sign out of the current instance", cmd_auth_logout);
  tree.command(tree.root(), "whoami", "who you are signed in as", cmd_auth_status);
}

}  // namespace vantrel::cli
