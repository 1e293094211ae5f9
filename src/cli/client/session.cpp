/*
 * Carries a command's calls to one instance: settles environment, URL and credential, makes the
 * HTTP client on first use, and turns answers into JSON or a CliError with an exit code. The verb
 * methods go through request(), which sends with request_raw() and judges the answer with
 * checked_answer(). request_raw() takes its client from anonymous() or from authed(), which adds
 * the Authorization header to that same client. The client and the OpenAPI document are shared by
 * all calls and made lazily, each under its own mutex. close() destroys the client, so it must
 * come after the last call in flight.
 */
#include "cli/client/session.h"

#include <cmath>
#include <cstdio>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"
#include "cli/base/limits.h"
#include "cli/base/strings.h"
#include "cli/client/openapi_routes.h"
#include "cli/client/url.h"
#include "cli/output/output.h"
#include "cli/store/config.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

std::string without_query(const std::string& path) { return path.substr(0, path.find('?')); }

// Adds `key` with the text of `v`: left out when null or "", repeated per element of a list.
void append_param(HttpRequest& req, const std::string& key, const json::Value& v) {
  auto text = [](const json::Value& x) -> std::string {
    if (x.is_null()) return "";
    if (x.is_string()) return x.as_string();
    if (x.is_bool()) return x.as_bool() ? "true" : "false";
    return json::write_plain(x);
  };
  // Null and "" are skipped only at the top level: the list ["a", null] still adds two pairs, the
  // second with an empty value, while an empty list adds none.
  if (v.is_null() || (v.is_string() && v.as_string().empty())) return;
  if (v.is_array()) {
    for (const json::Value& item : v.as_array()) req.query.emplace_back(key, text(item));
    return;
  }
  req.query.emplace_back(key, text(v));
}

// Cuts after n code points, not bytes: the loop stops at the lead byte of the next character, so
// the last one kept stays whole. With n = 2, "aéb" stops at byte 3 and gives "aé". Decoding first
// makes sure that stray bytes cannot upset the count.
std::string first_chars(std::string_view bytes, std::size_t n) {
  std::string text = json::decode_utf8_lossy(bytes);
  std::size_t count = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation
    if (count == n) break;
    ++count;
  }
  return text.substr(0, i);
}

// A string comes out without quotes, ready for a message; lists, objects, numbers and booleans
// come out as compact JSON.
std::string text_of(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_null()) return "";
  return json::write_compact(v);
}

// The log lines of this thread's calls go here instead of stderr while a HeldLog lives.
thread_local std::string* held_log = nullptr;

constexpr const char* LOCAL_HINT =
    "is orva-sandbox running? start it with `orva-sandbox` (or `scripts/demo` in a checkout)";

// `send`'s answer; no answer at all fails as cannot_reach, one past its cap as too_large
// (`run_cap` being the cap of this run, which ORVA_MAX_RESPONSE_MB sets).
template <class Send>
HttpResponse reached(const Session& s, std::size_t run_cap, const HttpRequest& req, Send&& send) {
  try {
    // ResponseTooLarge is a TransportError, so its handler has to stand first, or a large answer
    // would be reported as an unreachable instance. Other exceptions, UnsafeRequest among them,
    // pass through untouched.
    return send();
  } catch (const ResponseTooLarge& e) {
    throw too_large(without_query(req.path), e, run_cap);
  } catch (const TransportError& e) {
    throw cannot_reach(s, e);
  }
}

// Mode bits 110 100 100 print as "0644". Sixteen bytes are enough: a 32-bit value takes at most 11
// octal digits, plus the leading 0 and the NUL.
std::string octal(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%o", mode);
  return buf;
}

}  // namespace

// Where these locks nest, the order is openapi_mu, then client_mu, then log_mu: openapi() calls
// anonymous() under its lock, and the token exchange in authed() may log a line. They are not
// recursive, so code holding client_mu must not call anonymous() or openapi().
struct Session::Impl {
  std::size_t max_body = DEFAULT_MAX_BODY;
  std::once_flag mode_warning;  // the credentials file's permissions, said once
  std::mutex client_mu;         // making the client, and setting its Authorization once
  // Null until anonymous() makes it, and again after close().
  std::unique_ptr<HttpClient> client;
  std::mutex openapi_mu;  // fetching the document once
  // Unset until the first fetch has ended; then an object, empty when the fetch failed.
  std::optional<json::Value> openapi;
  std::mutex log_mu;  // one request log line at a time on stderr
};

Session::Session(Console& con, std::optional<std::string> env, std::optional<std::string> url,
                 std::optional<std::string> token, double timeout, bool verbose)
    : con_(con), token_(std::move(token)), timeout_(timeout), impl_(std::make_unique<Impl>()) {
  const json::Value cfg = config::load_config(con);
  // The option wins over ORVA_ENV, which wins over the saved current environment.
  if (env) {
    env_ = *env;
  } else if (con.is_set_nonempty("ORVA_ENV")) {
    env_ = con.get_or_empty("ORVA_ENV");
  } else {
    env_ = cfg.get_string("current", config::DEFAULT_CURRENT);
  }
  const json::Value* known = cfg["environments"].find(env_);
  // Only the URL option excuses an unknown environment; ORVA_URL does not. The check also makes
  // sure that `known` is not null where the stored URL is read below.
  if (!url && known == nullptr)
    throw CliError("unknown environment '" + env_ +
                       "' — `orva env list` shows them, `orva env add NAME --url URL` adds one",
                   EXIT_INVALID);
  const std::string verbose_env = con.get_or_empty("ORVA_VERBOSE");
  // Every value but "" and "0" turns logging on, "false" included.
  verbose_ = verbose || (!verbose_env.empty() && verbose_env != "0");
  const char* given = nullptr;  // the option or variable the URL came from, if any
  if (url) {
    url_ = *url;
    given = "--url";
  } else if (con.is_set_nonempty("ORVA_URL")) {
    url_ = con.get_or_empty("ORVA_URL");
    given = "ORVA_URL";
  } else {
    url_ = known->get_string("url");
  }
  // A stored URL leaves `given` null and is not tested here, as the message has to name the option
  // or variable at fault. The prefix is compared as written, in lower case.
  if (given != nullptr && !url_.starts_with("http://") && !url_.starts_with("https://"))
    throw CliError(std::string(given) + " must start with http:// or https://", EXIT_INVALID);
  url_ = std::string(without_trailing_slashes(url_));
  impl_->max_body = max_response_bytes(con);
}

Session::~Session() = default;

// Returns the token and where it came from, both empty when there is none. The order is --token,
// ORVA_TOKEN, VANTREL_TOKEN, then the credentials file. Only the stored token is tied to an
// origin; one given for this run is used with whatever URL is in force.
std::pair<std::string, std::string> Session::stored_or_given_token() const {
  if (token_ && !token_->empty()) return {*token_, "--token"};
  for (const char* name : {"ORVA_TOKEN", "VANTREL_TOKEN"})
    if (con_.is_set_nonempty(name)) return {con_.get_or_empty(name), name};
  const json::Value creds = config::load_credentials(con_);
  const json::Value& entry = creds[env_];
  std::string stored = entry.get_string("token");
  if (stored.empty() || !credential_for(entry, url_)) return {"", ""};
  const std::string path = config::credentials_path(con_).string();
  // The mask keeps the bits of group and others: 0640 & 077 is 040 and warns, 0600 & 077 is 0 and
  // does not.
  if (auto mode = config::credentials_mode(con_); mode && (*mode & 077) != 0) {
    std::call_once(impl_->mode_warning, [&] {
      note(con_, "orva: warning: " + path + " is readable by others (mode " + octal(*mode) +
                     ") — chmod 600 " + path);
    });
  }
  return {stored, path};
}

// Registers the token as a secret before handing it out, so code that needs the credential should
// come here and not call stored_or_given_token() directly.
std::pair<std::string, std::string> Session::token_source() const {
  auto found = stored_or_given_token();
  remember_credential(con_, found.first);
  return found;
}

// An entry without a URL fits every instance. Otherwise only scheme, host and port count: a saved
// https URL without a port fits the same host with :443, whatever the paths.
bool credential_for(const json::Value& entry, const std::string& url) {
  const std::string saved = entry.get_string("url");
  return saved.empty() || same_origin(saved, url);
}

void remember_credential(Console& con, const std::string& token) {
  // Whatever the instance echoes back, no error or note shows the credential in use.
  con.add_secret(token);
  // The exchange sends the part after the colon by itself, so it can come back without its prefix:
  // for "svc/ci:abc" both the whole text and "abc" are registered.
  if (const std::size_t colon = token.find(':');
      token.starts_with("svc/") && colon != std::string::npos)
    con.add_secret(token.substr(colon + 1));
}

// The lock covers making the client, not using it: the returned reference is used after the lock
// is gone and stays valid only until close().
HttpClient& Session::anonymous() {
  std::lock_guard<std::mutex> g(impl_->client_mu);
  if (!impl_->client) {
    auto client = make_client(url_, timeout_);
    client->set_max_body(impl_->max_body);
    if (verbose_) {
      // On the client itself, so that every exchange is logged, through request() or not.
      client->on_response([this](const HttpRequest& req, const std::string& full_url,
                                 const HttpResponse& resp,
                                 std::chrono::steady_clock::duration elapsed) {
        // Rounded to the nearest millisecond, so 12.6 shows as 13.
        auto ms = std::llround(std::chrono::duration<double, std::milli>(elapsed).count());
        std::string line = "orva: " + req.method + " " + loggable_url(full_url) + " -> " +
                           std::to_string(resp.status) + " (" + std::to_string(ms) + " ms)\n";
        // The pointer is thread-local, so this path needs no lock; the return keeps the line from
        // being written to stderr as well.
        if (held_log != nullptr) {
          held_log->append(line);
          return;
        }
        std::lock_guard<std::mutex> lg(impl_->log_mu);
        con_.err() << line << std::flush;
      });
    }
    // Stored only once its cap and hook are set: if a step above throws, the member stays null and
    // the next call starts afresh.
    impl_->client = std::move(client);
  }
  return *impl_->client;
}

HttpClient& Session::authed() {
  // Has to run before the lock below, because anonymous() takes the same mutex and would deadlock
  // under it.
  HttpClient& client = anonymous();
  // Held through the exchange, so that racing first calls wait for its one result.
  std::lock_guard<std::mutex> g(impl_->client_mu);
  // The header itself marks the login as done. A failed lookup or exchange sets none, so the next
  // call tries again.
  if (client.has_header("Authorization")) return client;
  auto [token, source] = token_source();
  if (token.empty()) {
    // An empty token has two causes, told apart by reading the entry again: a credential stored
    // for another origin, or none at all. Each gets its own advice.
    const json::Value creds = config::load_credentials(con_);
    const json::Value& entry = creds[env_];
    if (!entry.get_string("token").empty() && !credential_for(entry, url_))
      throw CliError("the stored credential for '" + env_ + "' belongs to " +
                         entry.get_string("url") + ", not " + url_ +
                         " — pass --token or set ORVA_TOKEN for that instance, or `orva env add`",
                     EXIT_AUTH);
    throw CliError(
        "not logged in to '" + env_ + "' (" + url_ + ") — run `orva login`, or set ORVA_TOKEN",
        EXIT_AUTH);
  }
  std::string bearer = bearer_from(*this, client, token);
  // After an exchange the bearer differs from the token registered earlier, so it is made a secret
  // too, before any request carries it.
  con_.add_secret(bearer);
  client.set_header("Authorization", "Bearer " + bearer);
  return client;
}

// `into` must outlive this object, and the object must be destroyed on the thread that made it,
// since the pointer it sets belongs to that thread.
Session::HeldLog::HeldLog(std::string& into) { held_log = &into; }

// Resets to null and restores no earlier target, so a thread holds one of these at a time.
Session::HeldLog::~HeldLog() { held_log = nullptr; }

// Writes the whole block under one lock, so lines gathered through a HeldLog come out together,
// not mixed with those of other threads.
void Session::write_log(std::string_view lines) {
  if (lines.empty()) return;
  std::lock_guard<std::mutex> lg(impl_->log_mu);
  con_.err() << lines << std::flush;
}

// References from anonymous() and authed() dangle after this. A later call makes a new client
// without an Authorization header, so authed() looks up the credential again.
void Session::close() {
  std::lock_guard<std::mutex> g(impl_->client_mu);
  impl_->client.reset();
}

// Returns the answer whatever its status; it throws when there is no answer, no usable credential
// or a body past its cap. Judging the status is left to the caller.
HttpResponse Session::request_raw(const std::string& method, const std::string& path,
                                  const std::optional<json::Value>& body,
                                  const RequestOptions& opts) {
  HttpClient& client = opts.auth ? authed() : anonymous();
  HttpRequest req;
  req.method = method;
  req.path = path;
  // 0 leaves the cap to the client, which anonymous() set to that of the run.
  req.max_body = opts.max_body;
  req.cancel = opts.cancel;
  add_params(req, opts.params);
  // No body and an empty object differ: the first sends nothing, the second sends "{}" with its
  // content type.
  if (body) {
    req.body = json::write_plain(*body);
    req.content_type = "application/json";
  }
  return reached(*this, impl_->max_body, req, [&] {
    return opts.on_body ? client.stream_body(req, opts.on_body) : client.send(req);
  });
}

CliError too_large(const std::string& path, const ResponseTooLarge& e, std::size_t run_cap) {
  // The variable sets the run's cap only, not the cap of a call that names its own.
  if (e.cap() != run_cap) return CliError(path + ": " + e.what());
  return CliError(path + ": " + e.what() + " — ORVA_MAX_RESPONSE_MB raises the limit");
}

// For requests built by hand, such as multipart ones: the credential is added, but the status is
// not checked.
HttpResponse Session::send(const HttpRequest& req) { return exchange(authed(), req); }

// The caller picks the client, and so whether the credential goes along; only failures to exchange
// are reworded here.
HttpResponse Session::exchange(HttpClient& client, const HttpRequest& req) {
  return reached(*this, impl_->max_body, req, [&] { return client.send(req); });
}

json::Value Session::request(const std::string& method, const std::string& path,
                             const std::optional<json::Value>& body, const RequestOptions& opts) {
  return checked_answer(request_raw(method, path, body, opts), method, path, opts);
}

// With opts.on_body set, a successful body has already gone to the callback, and the returned
// response holds none of it.
HttpResponse Session::request_checked(const std::string& method, const std::string& path,
                                      const std::optional<json::Value>& body,
                                      const RequestOptions& opts) {
  HttpResponse resp = request_raw(method, path, body, opts);
  // Every failed answer raises there; a successful one is handed back unparsed.
  if (resp.status >= 300) (void)checked_answer(resp, method, path, opts);
  if (resp.status == 204) resp.body.clear();
  return resp;
}

// The order of the checks decides the message: redirects, the caller's own 404 wording, a route
// the instance lacks, empty answers, then the general mapping in _checked().
json::Value Session::checked_answer(const HttpResponse& resp, const std::string& method,
                                    const std::string& path, const RequestOptions& opts) {
  const std::string shown = without_query(path);
  // Redirects are not followed; for a checked call a sign-in page or a moved instance is a
  // failure, never an empty success.
  if (resp.status >= 300 && resp.status < 400) {
    const std::string location = resp.header("Location");
    throw CliError("the instance at " + url_ + " answered " + std::to_string(resp.status) +
                       " (redirect to " + (location.empty() ? "nowhere" : location) +
                       "): check the URL",
                   EXIT_ERROR, {location});
  }
  // Comes before the route check, so a caller with its own wording gets it for every 404 and no
  // OpenAPI document is fetched.
  if (resp.status == 404 && opts.not_found) throw CliError(*opts.not_found, EXIT_NOT_FOUND);
  // Asked only for these two statuses, since the first question may cost a request. A 404 on a
  // listed route goes on to the general error.
  if ((resp.status == 404 || resp.status == 405) && route_missing(method, path))
    throw CliError(method + " " + shown + ": not supported by this server version");
  if (resp.status == 204 || resp.body.empty()) {
    // _checked() throws for each status from 400 up, so the empty object below is reached only by
    // a success.
    if (resp.status >= 400) (void)_checked(resp, shown);
    return json::Value::object();
  }
  return _checked(resp, shown);
}

json::Value Session::get(const std::string& path, const RequestOptions& opts) {
  return request("GET", path, std::nullopt, opts);
}

json::Value Session::post(const std::string& path, const std::optional<json::Value>& body,
                          const RequestOptions& opts) {
  // An absent body becomes "{}" here, whereas del() passes the absence on and sends none.
  return request("POST", path, body ? *body : json::Value::object(), opts);
}

json::Value Session::put(const std::string& path, const json::Value& body,
                         const RequestOptions& opts) {
  return request("PUT", path, body, opts);
}

json::Value Session::patch(const std::string& path, const json::Value& body,
                           const RequestOptions& opts) {
  return request("PATCH", path, body, opts);
}

json::Value Session::del(const std::string& path, const std::optional<json::Value>& body,
                         const RequestOptions& opts) {
  return request("DELETE", path, body, opts);
}

// The result of the first fetch is kept, a failure included, so an instance without the document
// is asked once per Session. Once set it is not replaced, which keeps the returned reference valid
// as long as the Session. The request goes out through anonymous(), so it needs no login, though
// it carries the header if authed() has already set it.
const json::Value& Session::openapi() {
  std::lock_guard<std::mutex> g(impl_->openapi_mu);
  if (impl_->openapi) return *impl_->openapi;
  json::Value doc = json::Value::object();
  try {
    HttpRequest req;
    req.path = "/openapi.json";
    HttpResponse resp = anonymous().send(req);
    if (resp.status == 200) {
      json::Value parsed = json::parse(resp.body);
      // JSON that is not an object, such as a list, counts as no document.
      if (parsed.is_object()) doc = std::move(parsed);
    }
  } catch (const Interrupted&) {
    // An interrupt has to end the command and not pass for a missing document; nothing is stored,
    // so a later call would fetch again.
    throw;
  } catch (const std::exception&) {
    // No document: every route is taken to exist.
  }
  impl_->openapi = std::move(doc);
  return *impl_->openapi;
}

namespace {
// A document with no paths or an empty list of them says nothing about routes, so it must not make
// each of them look missing.
bool lists_paths(const json::Value& doc) {
  const json::Value* paths = doc.find("paths");
  return paths != nullptr && paths->is_object() && !paths->as_object().empty();
}
}  // namespace

bool Session::supports(const std::string& method, const std::string& path) {
  const json::Value& doc = openapi();
  return !lists_paths(doc) || find_operation(doc, method, path) != nullptr;
}

// The exact negation of supports(): without a usable document it is false, and a 404 keeps its
// ordinary meaning.
bool Session::route_missing(const std::string& method, const std::string& path) {
  const json::Value& doc = openapi();
  return lists_paths(doc) && find_operation(doc, method, path) == nullptr;
}

std::optional<json::Value> Session::body_properties(const std::string& method,
                                                    const std::string& path) {
  return request_body_properties(openapi(), method, path);
}

// nullopt means that the document does not describe the body; an empty list means that it
// describes one without properties. as_object() holds here because request_body_properties()
// returns only objects.
std::optional<std::vector<std::string>> Session::body_fields(const std::string& method,
                                                             const std::string& path) {
  auto props = body_properties(method, path);
  if (!props) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, schema] : props->as_object()) names.push_back(name);
  return names;
}

std::unique_ptr<Session> _session(Args& args) {
  return std::make_unique<Session>(args.con, args.global.env, args.global.url, args.global.token,
                                   args.global.timeout, args.global.verbose);
}

int _run(Args& args, const std::function<int(Session&)>& fn) {
  std::unique_ptr<Session> session = _session(args);
  int status;
  try {
    status = fn(*session);
  } catch (...) {
    session->close();
    // Rethrows the same exception with its type intact, so a CliError keeps its exit code; the
    // session is closed on both ways out.
    throw;
  }
  session->close();
  return status;
}

void add_params(HttpRequest& req, const Params& params) {
  for (const auto& [key, value] : params) append_param(req, key, value);
}

// 401 and 403 do not get here from _checked(), as _refused() throws for them first. Statuses not
// listed, such as 409 or 500, give EXIT_ERROR.
int _status_code(long status) {
  if (status == 404) return EXIT_NOT_FOUND;
  if (status == 400 || status == 422) return EXIT_INVALID;
  return EXIT_ERROR;
}

std::string _detail(const HttpResponse& response) {
  json::Value body;
  try {
    body = json::parse(response.body);
  } catch (const std::exception&) {
    return first_chars(response.body, 200);
  }
  if (!body.is_object()) return first_chars(response.body, 200);
  const json::Value* detail = body.find("detail");
  if (detail == nullptr) return "";
  // A list, as validation errors often are, comes out as compact JSON.
  if (!detail->is_object()) return text_of(*detail);
  const json::Value* message = detail->find("message");
  std::string out = message != nullptr ? text_of(*message) : json::write_compact(*detail);
  if (const json::Value* at = detail->find("at"); at != nullptr) {
    std::string where = text_of(*at);
    if (!where.empty()) out += " (at " + where + ")";
  }
  return out;
}

// Returns normally for every status but 401 and 403, so callers go on with their own checks
// afterwards.
void _refused(const HttpResponse& response, const std::string& path) {
  if (response.status == 401)
    throw CliError(path +
                       ": not signed in — the session or token was refused (expired, or its "
                       "service account deleted?)",
                   EXIT_AUTH);
  if (response.status == 403) {
    std::string detail = _detail(response);
    throw CliError(path + ": this account lacks the permission for it" +
                       (detail.empty() ? "" : " (" + detail + ")"),
                   EXIT_AUTH, {detail});
  }
}

// Expects redirects to be dealt with already, as checked_answer() does: a 3xx would be parsed here
// like a success. A successful body that is not JSON raises the parser's own exception.
json::Value _checked(const HttpResponse& response, const std::string& path) {
  _refused(response, path);
  if (response.status >= 400) {
    const std::string detail = _detail(response);
    throw CliError(path + " failed (" + std::to_string(response.status) + "): " + detail,
                   _status_code(response.status), {detail});
  }
  if (response.body.empty()) return json::Value::object();
  return json::parse(response.body);
}

// Only "svc/...:..." is exchanged; every other token is returned as it is, without a request. The
// split is at the first colon, so "svc/ci:a:b" gives the client_id "svc/ci", prefix kept, and the
// secret "a:b".
std::string _bearer(HttpClient& client, const std::string& token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string::npos || !token.starts_with("svc/")) return token;
  const std::string client_id = token.substr(0, colon);
  json::Value body = json::Value::object();
  body.member("grant_type") = "client_credentials";
  body.member("client_id") = client_id;
  body.member("client_secret") = token.substr(colon + 1);
  HttpRequest req;
  req.method = "POST";
  req.path = "/api/service-accounts/token";
  req.body = json::write_plain(body);
  req.content_type = "application/json";
  // Sent on the bare client, because authed() holds client_mu during this call and Session::send()
  // would lock it again. Failures are worded by bearer_from().
  HttpResponse resp = client.send(req);
  if (resp.status != 200)
    throw CliError("the service account '" + client_id + "' was refused (" +
                       std::to_string(resp.status) +
                       ") — a wrong or expired secret, a deleted service account, or its account "
                       "disabled, given a password or made an owner",
                   EXIT_AUTH, {client_id});
  const json::Value answer = json::parse(resp.body);
  const json::Value* access = answer.find("access_token");
  if (access == nullptr || !access->is_string() || access->as_string().empty())
    throw TransportError("bad answer", "no access_token in the service-account answer");
  // It becomes a header line: one that would end it early is not a token.
  if (!valid_header_value(access->as_string()))
    throw TransportError("bad answer",
                         "the service-account answer's access_token holds a line break or NUL");
  return access->as_string();
}

// Returns the error and leaves the throw to the caller. The hint needs both the environment name
// and the kind to match exactly, so a timeout on "local" gets none.
CliError cannot_reach(const Session& s, const TransportError& e) {
  std::string message = "cannot reach " + s.url() + ": " + e.kind() + ": " + e.what();
  // The built-in local environment is the sandbox, which is often simply not started yet.
  if (s.env() == "local" && e.kind() == "connection refused")
    message += std::string(" — ") + LOCAL_HINT;
  return CliError(message, EXIT_ERROR, {e.what()});
}

// The order of the handlers matters: a refused service account and an interrupt pass on unchanged,
// the first with its EXIT_AUTH, before the general handler could reword them. What reaches that
// last one is, for instance, a parse error from an answer that is not JSON.
std::string bearer_from(const Session& s, HttpClient& client, const std::string& token) {
  try {
    return _bearer(client, token);
  } catch (const CliError&) {
    throw;
  } catch (const Interrupted&) {
    throw;
  } catch (const TransportError& e) {
    throw cannot_reach(s, e);
  } catch (const std::exception& e) {
    throw CliError("cannot reach " + s.url() + ": bad answer: " + e.what(), EXIT_ERROR, {e.what()});
  }
}

}  // namespace vantrel::cli
