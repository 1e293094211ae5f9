// A scripted stand-in for an instance, on 127.0.0.1 at an ephemeral port (cpp-httplib).
//
// A test scripts routes (status, JSON or raw body, headers; a sequence of replies for polling;
// server-sent events written line by line) and afterwards reads every request the instance
// received. A request with no scripted route gets 404 {"detail": "Not Found"}; /openapi.json
// is unscripted (404) unless a test sets it, so Sessions see an empty document by default.
// Thread-safe: the server answers on its own threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/json/value.h"

namespace vantrel::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> sse_lines;  // when non-empty: text/event-stream, one line at a time
  int delay_ms = 0;                    // wait before answering
  int line_delay_ms = 0;               // with sse_lines: wait before writing each line
  // Called when the request arrives, before anything is answered (on the server's thread).
  std::function<void()> on_arrival;
  // n > 0: not answered before n requests whose replies have the same `meet` have arrived, so
  // that a test shows them in flight together. At most 10 s, so a failing client fails.
  int meet = 0;
  // Not answered before release_held() (or the instance's end; at most 10 s).
  bool held = false;
  // When non-empty: the body goes without a length, `body` and then `endless` over and over
  // until the client hangs up (or 1 GiB has gone).
  std::string endless;
};

// A JSON reply.
Reply json_reply(const json::Value& body, int status = 200);
// A reply whose body is `text` as text/plain (or "" for an empty body).
Reply text_reply(const std::string& text, int status);
// A server-sent-event stream of the given lines (e.g. "event: step", "data: {...}", "").
Reply sse_reply(std::vector<std::string> lines);

struct Recorded {
  std::string method;
  std::string path;                                        // as sent (escapes kept), no query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names lower-cased
  std::string body;
  int remote_port = 0;  // the client's port: one value per connection
  // The body parsed as JSON (null when empty); throws on malformed JSON.
  json::Value json() const;
  // The first query value of `name`, or "" when absent.
  std::string param(const std::string& name) const;
  bool has_param(const std::string& name) const;
  std::string header(const std::string& lower_name) const;
};

class FakeInstance {
 public:
  FakeInstance();  // starts listening; one request per connection
  // Serving up to `requests_per_connection` requests on one kept-alive connection (benchmarks
  // of connection reuse); stopping may then wait for an idle connection's one-second timeout.
  explicit FakeInstance(int requests_per_connection);
  ~FakeInstance();
  FakeInstance(const FakeInstance&) = delete;
  FakeInstance& operator=(const FakeInstance&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;

  // Scripts `method path` (exact path, no query; "*" as method matches any). A later call for
  // the same route replaces the earlier one.
  void on(const std::string& method, const std::string& path, Reply reply);
  void on(const std::string& method, const std::string& path, const json::Value& body,
          int status = 200);
  // Replies in turn; the last one repeats.
  void on_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies);
  // Serves `doc` at GET /openapi.json.
  void set_openapi(const json::Value& doc);

  std::vector<Recorded> requests() const;
  // Requests to `method path` only.
  std::vector<Recorded> requests_to(const std::string& method, const std::string& path) const;
  void clear_requests();

  // The most requests that were being answered at one time.
  int max_in_flight() const;
  // Answers every held reply, now and from now on.
  void release_held();
  // Held or meeting replies that were answered only because their 10 s ran out.
  int timed_out_holds() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::testing
