// HTTP over libcurl: one client per Session, with a base URL, a time limit on connecting and
// on each read or write (not on the whole exchange), "User-Agent: orva/{version}", no
// redirects followed (a 3xx comes back as it came), an in-memory cookie store for the life of
// the client, request/response hooks, and line-by-line reading of a response as it arrives.
//
// What the instance sends is bounded: a body beyond the cap (256 MiB unless the client or the
// request sets another), declared or received, kept or handed on in pieces, or a streamed line
// beyond 8 MiB ends the exchange with ResponseTooLarge, before memory or a file grows further. The
// default headers (the credential) and the cookies go only to the base URL's own origin (scheme,
// host, port); a request to an absolute URL elsewhere carries neither. No method or header name
// leaves that is not an HTTP token, and no header value holding CR, LF or NUL, wherever it came
// from (an option, the credentials file, an exchanged session): nothing can end the request early
// and smuggle in another.
//
// Thread-safety: send() and stream() may be called from several threads at once (each call
// uses its own transfer; cookies are shared under a lock). set_header() and the hooks are set
// before concurrent use, or under the Session's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/base/cli_error.h"
#include "cli/base/limits.h"

namespace vantrel::cli {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A failure to exchange at all. kind() is readable: "connection refused", "timed out",
// "TLS failure", "could not resolve host", "connection failed", "interrupted"...
class TransportError : public std::runtime_error {
 public:
  TransportError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// An answer larger than the cap of its request: a body, or one streamed line.
class ResponseTooLarge : public TransportError {
 public:
  ResponseTooLarge(const std::string& message, std::size_t cap)
      : TransportError("answer too large", message), cap_(cap) {}
  // The cap that was passed, in bytes.
  std::size_t cap() const { return cap_; }

 private:
  std::size_t cap_;
};

// A method or header that cannot be sent as it is (code 2); the message names the header, never
// its value.
class UnsafeRequest : public CliError {
 public:
  explicit UnsafeRequest(const std::string& message) : CliError(message, EXIT_INVALID) {}
};

constexpr std::size_t DEFAULT_MAX_BODY = DEFAULT_MAX_RESPONSE;
constexpr std::size_t MAX_LINE = std::size_t{8} << 20;

struct HttpResponse {
  long status = 0;
  std::string status_line;  // as received, e.g. "HTTP/1.1 200 OK" or "HTTP/2 200"
  Headers headers;          // names as received
  std::string body;
  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: none given
};

struct HttpRequest {
  std::string method = "GET";
  std::string path;  // below the base URL, e.g. "/api/x"; or an absolute http(s) URL
  std::vector<std::pair<std::string, std::string>> query;  // encoded and appended in order
  std::optional<std::string> body;                         // raw bytes
  std::string content_type;                                // e.g. "application/json"
  Headers headers;                                         // extra headers for this request
  std::vector<MultipartPart> multipart;                    // when non-empty, a multipart body
  // The most bytes of body taken, declared or received; 0: the client's cap. For stream_body()
  // the most handed on, while an error answer, kept whole, stays under the client's cap.
  std::size_t max_body = 0;
  // Limits of this request alone, in seconds; 0 takes the client's time limit.
  double connect_timeout = 0;
  double stall_timeout = 0;  // longest time without progress
  // stream(): the longest line held while waiting for its line break; 0 takes the client's
  // 8 MiB. Beyond it the transfer ends as an answer that is too large.
  std::size_t max_line = 0;
  // When set: once it holds true the transfer ends at its next progress check (at least once
  // a second) with TransportError "cancelled". Set from any thread.
  const std::atomic<bool>* cancel = nullptr;
};

class HttpClient {
 public:
  using RequestHook = std::function<void(const HttpRequest&, const std::string& full_url)>;
  using ResponseHook =
      std::function<void(const HttpRequest&, const std::string& full_url, const HttpResponse&,
                         std::chrono::steady_clock::duration elapsed)>;

  HttpClient(std::string base_url, double timeout_seconds);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& base_url() const;
  // A default header sent with every request (replaces one of the same name).
  void set_header(const std::string& name, const std::string& value);
  bool has_header(std::string_view name) const;
  // The cap on a response body for requests that set none (DEFAULT_MAX_BODY at first).
  void set_max_body(std::size_t bytes);
  void on_request(RequestHook hook);
  void on_response(ResponseHook hook);

  // One exchange; throws TransportError when there is no answer, and UnsafeRequest (before
  // anything is sent) for a method or header that fails valid_header_name() or
  // valid_header_value().
  HttpResponse send(const HttpRequest& req);
  // As send(), but hands the body line by line (without the line break) as it arrives; the
  // returned response has an empty body. `on_line` returning false ends the transfer early.
  // An answer with a status of 300 or more is not split: its body comes back whole, for the
  // caller's error mapping. An exception from `on_line` ends the transfer and passes on.
  HttpResponse stream(const HttpRequest& req,
                      const std::function<bool(std::string_view line)>& on_line);

  // As send(), but hands the body in pieces as they arrive to `on_chunk` and keeps none of it,
  // so an answer of any size takes no memory here; the request's cap bounds what is handed on.
  // An answer with a status of 300 or more comes back whole instead, as with stream(). An
  // exception from `on_chunk` ends the transfer and passes on.
  HttpResponse stream_body(const HttpRequest& req,
                           const std::function<void(std::string_view chunk)>& on_chunk);

  // The full URL of a request (base URL, path, encoded query).
  std::string url_of(const HttpRequest& req) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A client for `base_url` (trailing "/" removed) with `timeout_seconds` per operation.
[[nodiscard]] std::unique_ptr<HttpClient> make_client(const std::string& base_url,
                                                      double timeout_seconds);

// Whether `name` is an HTTP token (a header name or a method): not empty, only letters, digits and
// !#$%&'*+-.^_`|~.
bool valid_header_name(std::string_view name);
// Whether `value` holds no CR, LF or NUL (each would end the header line early).
bool valid_header_value(std::string_view value);

// Whether two URLs share scheme, host and port (default ports filled in, case ignored).
bool same_origin(std::string_view a, std::string_view b);

// application/x-www-form-urlencoded text of the pairs.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vantrel::cli
