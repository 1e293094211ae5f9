// The Session: the one road from a command to an instance.
//
// It picks the environment, the URL and the credential, exchanges a service account's client
// credentials once, sends requests and maps each failed answer onto a CliError carrying the
// exit kind and the server's detail. From the server's OpenAPI document it answers whether an
// endpoint exists and which fields a request body takes.
//
// Thread-safety: a Session serves concurrent calls from several threads (the full-screen app).
// The one-time steps (making the client, the Authorization header after the exchange, the
// OpenAPI document) are done once under a lock; racing first calls all use the one result.
// close() is called only after all work using the Session has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/console.h"
#include "cli/client/http.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// Query parameters. A value that is null, "" or an empty array is dropped; an array repeats
// the key per element; booleans are "true"/"false"; numbers their JSON text.
using Params = std::vector<std::pair<std::string, json::Value>>;

struct RequestOptions {
  Params params;
  bool auth = true;                      // false: sent without a credential
  std::optional<std::string> not_found;  // message of the CliError (4) raised for a 404
  // The body cap of this call (with on_body, of what is handed on); 0: the run's own.
  std::size_t max_body = 0;
  // Set: the body of an answer under 300 goes here in pieces as it arrives (HttpClient::
  // stream_body) and the call returns {}; other answers are mapped as usual.
  std::function<void(std::string_view chunk)> on_body;
  // Set: the call ends early with "cannot reach ...: cancelled" once it holds true (see
  // HttpRequest::cancel).
  const std::atomic<bool>* cancel = nullptr;
};

class Session {
 public:
  // Resolves environment, URL and verbosity (see the contract above); sends nothing.
  // Throws CliError (2) for an unknown environment when no `url` is given, and for a `url` (or
  // ORVA_URL) that does not start with "http://" or "https://".
  Session(Console& con, std::optional<std::string> env, std::optional<std::string> url,
          std::optional<std::string> token, double timeout = 60.0, bool verbose = false);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& env() const { return env_; }
  const std::string& url() const { return url_; }
  double timeout() const { return timeout_; }
  bool verbose() const { return verbose_; }
  Console& console() { return con_; }

  // (token, source): "--token", "ORVA_TOKEN", "VANTREL_TOKEN" or the credentials file path;
  // ("", "") when there is none. A stored credential saved for another origin than url() is
  // none here (credential_for()); a token given explicitly goes wherever the user sends it.
  // A credential found is remembered as a secret of the Console (masked in every message), and
  // a credentials file readable by others is used with a warning naming the chmod fix.
  std::pair<std::string, std::string> token_source() const;
  // The HTTP client, without adding a credential.
  HttpClient& anonymous();
  // The HTTP client with Authorization set (the service-account exchange done once).
  // Throws CliError (3) "not logged in to ..." without a credential, or "the stored credential
  // for ... belongs to ..." when the one stored is another origin's.
  HttpClient& authed();
  void close();

  // One checked API call: the parsed JSON body, or {} for an empty/204 answer. Maps failures;
  // a 3xx answer fails too ("the instance at {url} answered {status} (redirect to ...)").
  json::Value request(const std::string& method, const std::string& path,
                      const std::optional<json::Value>& body = std::nullopt,
                      const RequestOptions& opts = {});
  // As request(), but a successful answer comes back unparsed (its body empty for a 204), for an
  // answer too large to hold as a tree beside its text.
  HttpResponse request_checked(const std::string& method, const std::string& path,
                               const std::optional<json::Value>& body = std::nullopt,
                               const RequestOptions& opts = {});
  // One unchecked call: the raw response, no error mapping (transport failures still raise
  // CliError "cannot reach ...").
  HttpResponse request_raw(const std::string& method, const std::string& path,
                           const std::optional<json::Value>& body = std::nullopt,
                           const RequestOptions& opts = {});

  // Sends `req` as it is, with the credential (the service-account exchange done once);
  // transport failures raise CliError "cannot reach ...". No error mapping.
  HttpResponse send(const HttpRequest& req);
  // Sends `req` through `client`, one of this Session's clients (anonymous() or authed()):
  // no answer at all raises cannot_reach, an answer past its cap too_large. No error mapping.
  HttpResponse exchange(HttpClient& client, const HttpRequest& req);
  // The answer of a checked call: the parsed JSON body, or {} for an empty/204 answer; a
  // failed answer raised as the CliError its status maps to.
  json::Value checked_answer(const HttpResponse& resp, const std::string& method,
                             const std::string& path, const RequestOptions& opts = {});

  json::Value get(const std::string& path, const RequestOptions& opts = {});
  // Without a body, "{}" is sent.
  json::Value post(const std::string& path, const std::optional<json::Value>& body = std::nullopt,
                   const RequestOptions& opts = {});
  json::Value put(const std::string& path, const json::Value& body,
                  const RequestOptions& opts = {});
  json::Value patch(const std::string& path, const json::Value& body,
                    const RequestOptions& opts = {});
  // Without a body, none is sent.
  json::Value del(const std::string& path, const std::optional<json::Value>& body = std::nullopt,
                  const RequestOptions& opts = {});

  // The server's /openapi.json (fetched at most once), or an empty object.
  const json::Value& openapi();
  // True when the document lists no paths, else whether an operation serves `method path`.
  bool supports(const std::string& method, const std::string& path);
  // True only when the document lists paths and none serves `method path`.
  bool route_missing(const std::string& method, const std::string& path);
  // The request body's properties (name to schema, document order), or nullopt.
  std::optional<json::Value> body_properties(const std::string& method, const std::string& path);
  std::optional<std::vector<std::string>> body_fields(const std::string& method,
                                                      const std::string& path);

  // While one lives, the request log lines (verbose) of the calls its thread makes are
  // appended to `into` instead of being written, so that calls made ahead on other threads
  // can be logged in the order their results are used (write_log). One per thread at a time.
  class HeldLog {
   public:
    explicit HeldLog(std::string& into);
    ~HeldLog();
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;
  };
  // Writes request log lines held by a HeldLog to stderr, as the log writes its own.
  void write_log(std::string_view lines);

 private:
  std::pair<std::string, std::string> stored_or_given_token() const;
  struct Impl;
  Console& con_;
  std::string env_;
  std::string url_;
  std::optional<std::string> token_;
  double timeout_;
  bool verbose_;
  std::unique_ptr<Impl> impl_;
};

// Whether the stored credential `entry` may go to the instance at `url`: a credential goes only
// to the origin it was saved for (its `url`); an entry without one is taken as it is.
bool credential_for(const json::Value& entry, const std::string& url);

// Makes `token` (and a service account's secret part) a secret of the Console: every error and
// note shows "***" in its place.
void remember_credential(Console& con, const std::string& token);

// The failure of a call whose answer passed its cap; the remedy is named when that cap is
// `run_cap`, the one ORVA_MAX_RESPONSE_MB sets.
CliError too_large(const std::string& path, const ResponseTooLarge& e, std::size_t run_cap);

// A Session from the parsed global options.
[[nodiscard]] std::unique_ptr<Session> _session(Args& args);
// Makes a Session, calls `fn`, closes the Session whether `fn` returned or threw.
int _run(Args& args, const std::function<int(Session&)>& fn);

// One path segment percent-encoded whole (only A-Z a-z 0-9 _ . - ~ kept; "/" encoded; a
// segment of "." or ".." as "%2E" or "%2E%2E", so that it never moves the path up).
std::string q(std::string_view segment);
// The UTC instant a --since value means ("30m", "2w", or ISO-8601), as
// "YYYY-MM-DDTHH:MM:SS+00:00". Throws CliError (2) for anything else.
std::string since_timestamp(
    std::string_view text, std::optional<std::chrono::system_clock::time_point> now = std::nullopt);
// The URL as the request log shows it: no user info, secret-looking query values as "***".
std::string loggable_url(std::string_view url);
// Appends `params` to the query of `req` by the rules of Params (the legacy command line's
// requests take the same road).
void add_params(HttpRequest& req, const Params& params);

// Error helpers, shared with the legacy command line.
int _status_code(long status);
std::string _detail(const HttpResponse& response);
void _refused(const HttpResponse& response, const std::string& path);
json::Value _checked(const HttpResponse& response, const std::string& path);
std::string _bearer(HttpClient& client, const std::string& token);
// The failure of an exchange with the instance of `s` that brought no answer:
// "cannot reach {url}: {kind}: {what}"; for the environment `local` a refused connection adds
// how to start orva-sandbox.
CliError cannot_reach(const Session& s, const TransportError& e);
// _bearer through `client`, one of the clients of `s`; no answer, or one that cannot be read,
// fails as "cannot reach {url}: ..." (a CliError or an interruption passes through as it is).
[[nodiscard]] std::string bearer_from(const Session& s, HttpClient& client,
                                      const std::string& token);

}  // namespace vantrel::cli
