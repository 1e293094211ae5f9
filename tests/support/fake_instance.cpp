/*
 * Answers HTTP requests on loopback from a table of scripted replies and keeps a record of what
 * came in. The handler of each verb ends in Impl::handle, which records the request and picks its
 * reply under the mutex, waits where the reply asks for it, then sends with the mutex free. Test
 * threads script routes and read records through the same mutex while the server's threads answer.
 * The constructor returns once the server runs; the destructor first frees waiting replies, then
 * stops the server and joins its thread.
 */
#include "support/fake_instance.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "cli/client/url.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {

namespace {

struct Route {
  std::vector<Reply> replies;
  // Counts the requests served, so it may pass the end of `replies`; handle clamps it when
  // indexing.
  std::size_t next = 0;
};

// Splits before decoding, so an escaped '&' or '=' stays inside its name or value. "a=1&&b" gives
// ("a","1") and ("b",""): empty pairs are dropped and a missing '=' means an empty value.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // After the last pair the view becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    out.emplace_back(cli::percent_decode(name, true), cli::percent_decode(value, true));
  }
  return out;
}

// `sse_lines` wins over `endless`, which wins over a plain body. Runs without the mutex, so a slow
// reply does not hold up other requests.
void send_reply(const Reply& r, httplib::Response& res) {
  if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (!r.sse_lines.empty()) {
    // Copied because httplib calls the provider after the handler has returned, when the Reply
    // behind `r` is gone.
    std::vector<std::string> lines = r.sse_lines;
    const int pause = r.line_delay_ms;
    auto provider = [lines, pause](std::size_t, httplib::DataSink& sink) {
      for (const auto& line : lines) {
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        // An empty entry becomes a blank line, which ends one server-sent event.
        std::string chunk = line + "\n";
        if (!sink.write(chunk.data(), chunk.size())) return false;
      }
      // Ends the chunked body; without it httplib would call the provider again and repeat the
      // lines.
      sink.done();
      return true;
    };
    res.set_chunked_content_provider("text/event-stream", provider);
    return;
  }
  if (!r.endless.empty()) {
    auto provider = [body = r.body, endless = r.endless](std::size_t, httplib::DataSink& sink) {
      if (!sink.write(body.data(), body.size())) return false;
      // Counts only the repeated part, not `body`. `endless` is non-empty here, so the count
      // always advances.
      for (std::size_t sent = 0; sent < (std::size_t{1} << 30); sent += endless.size()) {
        if (!sink.write(endless.data(), endless.size())) return false;
      }
      sink.done();
      return true;
    };
    res.set_chunked_content_provider(r.content_type, provider);
    return;
  }
  res.set_content(r.body, r.content_type);
}

}  // namespace

Reply json_reply(const json::Value& body, int status) {
  Reply r;
  r.status = status;
  r.body = json::write_plain(body);
  return r;
}

Reply text_reply(const std::string& text, int status) {
  Reply r;
  r.status = status;
  r.body = text;
  r.content_type = "text/plain";
  return r;
}

Reply sse_reply(std::vector<std::string> lines) {
  Reply r;
  r.content_type = "text/event-stream";
  r.sse_lines = std::move(lines);
  return r;
}

json::Value Recorded::json() const {
  // An empty body is not valid JSON, so it is answered before the parser sees it.
  if (body.empty()) return nullptr;
  return json::parse(body);
}

std::string Recorded::param(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return "";
}

// Tells "?a=" from no `a` at all, which param() answers alike with "".
bool Recorded::has_param(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return true;
  return false;
}

std::string Recorded::header(const std::string& lower_name) const {
  // The lookup is case-sensitive and handle stores lower-cased names, so "Accept" would find
  // nothing.
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

// `mu` guards everything declared below it; `port` and `thread` are set by the constructor.
struct FakeInstance::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;

  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<Recorded> requests;
  int in_flight = 0;
  int max_in_flight = 0;
  std::condition_variable arrived;  // a meeting request came, or holds were released
  std::map<int, int> met;           // meet -> requests that have arrived for it
  // Never cleared, so once set, later holds pass at once.
  bool released = false;
  int timed_out = 0;

  // Waits, with the lock held, until `ready` or 10 s have passed.
  template <typename Ready>
  void hold(std::unique_lock<std::mutex>& lk, Ready ready) {
    // The wait gives up the lock, so other requests can arrive meanwhile. It returns the
    // condition's last value, so one met just at the deadline is not counted as timed out.
    if (!arrived.wait_for(lk, std::chrono::seconds(10), ready)) ++timed_out;
  }

  // Takes the body separately because the content-reader handlers read it themselves and
  // `req.body` stays empty there.
  void handle(const httplib::Request& req, httplib::Response& res, std::string body) {
    Recorded rec;
    rec.method = req.method;
    // `target` is the raw request target; httplib's `path` is already decoded and would lose the
    // escapes.
    std::string_view target = req.target;
    std::size_t qmark = target.find('?');
    rec.path = std::string(target.substr(0, qmark));
    if (qmark != std::string_view::npos) rec.query = parse_query(target.substr(qmark + 1));
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      // std::tolower is undefined for negative values, hence the cast to unsigned char.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rec.headers.emplace(lower, v);  // the first of a repeated header stays
    }
    rec.body = std::move(body);
    rec.remote_port = req.remote_port;

    Reply reply;
    bool found = false;
    {
      std::lock_guard<std::mutex> g(mu);
      // Recorded before any waiting, so a test can see a request that is still held.
      requests.push_back(rec);
      max_in_flight = std::max(max_in_flight, ++in_flight);
      auto it = routes.find({rec.method, rec.path});
      // A route for the exact method wins over a "*" route. An empty reply list counts as no
      // route.
      if (it == routes.end()) it = routes.find({"*", rec.path});
      if (it != routes.end() && !it->second.replies.empty()) {
        Route& route = it->second;
        // Copied under the lock, since a test may replace the route while this answer is under
        // way. With three replies, requests take indexes 0, 1, 2, 2 and so on.
        reply = route.replies[std::min(route.next, route.replies.size() - 1)];
        ++route.next;
        found = true;
      }
    }
    if (!found)
      reply = text_reply(R"({"detail":"Not Found"})", 404), reply.content_type = "application/json";
    // Called without the lock, so the callback may itself use methods that lock `mu`, such as on()
    // or release_held().
    if (reply.on_arrival) reply.on_arrival();
    {
      std::unique_lock<std::mutex> lk(mu);
      if (reply.meet > 0) {
        const int meet = reply.meet;
        // With `meet` 2, the first request raises the tally to 1 and waits; the second raises it
        // to 2 and wakes both. The tally is never reset, so a third passes at once.
        ++met[meet];
        arrived.notify_all();
        hold(lk, [&] { return met[meet] >= meet || released; });
      }
      // Comes after the meeting, so a reply with both settings can wait up to 10 s twice.
      if (reply.held) hold(lk, [&] { return released; });
    }
    send_reply(reply, res);
    std::lock_guard<std::mutex> g(mu);
    // The sleep for `delay_ms` has passed by now, so a delayed request counts as in flight
    // throughout it.
    --in_flight;
  }

  // A body read whole; a multipart body as each part's headers, a blank line and its data.
  httplib::Server::HandlerWithContentReader reading_handler() {
    return [this](const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
      std::string body;
      if (req.is_multipart_form_data()) {
        // The first callback opens a part; the second may run several times for one part's data.
        reader(
            [&](const httplib::MultipartFormData& part) {
              body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
              if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
              body += "\r\n";
              if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
              body += "\r\n";
              return true;
            },
            [&](const char* data, std::size_t n) {
              body.append(data, n);
              return true;
            });
      } else {
        reader([&](const char* data, std::size_t n) {
          body.append(data, n);
          return true;
        });
      }
      handle(req, res, std::move(body));
    };
  }
};

FakeInstance::FakeInstance() : FakeInstance(1) {}

FakeInstance::FakeInstance(int requests_per_connection) : impl_(std::make_unique<Impl>()) {
  // The handlers capture Impl, which outlives the server thread because the destructor joins it
  // first.
  Impl* impl = impl_.get();
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res, req.body);
  };
  // httplib sends HEAD requests to the GET handlers too; they are recorded and routed as "HEAD".
  impl->server.Get(".*", plain);
  impl->server.Options(".*", plain);
  impl->server.Post(".*", impl->reading_handler());
  impl->server.Put(".*", impl->reading_handler());
  impl->server.Patch(".*", impl->reading_handler());
  impl->server.Delete(".*", impl->reading_handler());
  // One request per connection by default, so that stopping never waits on an idle
  // kept-alive one.
  impl->server.set_keep_alive_max_count(static_cast<std::size_t>(requests_per_connection));
  impl->server.set_keep_alive_timeout(1);
  impl->server.set_tcp_nodelay(true);  // no 40 ms stall between a kept-alive answer's writes
  // Binding here, before the thread starts, makes the port known to url() and lets a failure throw
  // with no thread running.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("fake instance: cannot bind 127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() only takes effect once the server runs.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeInstance::~FakeInstance() {
  // Without this, the join could wait up to 10 s for a held reply.
  release_held();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeInstance::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeInstance::on(const std::string& method, const std::string& path, Reply reply) {
  on_sequence(method, path, {std::move(reply)});
}

void FakeInstance::on(const std::string& method, const std::string& path, const json::Value& body,
                      int status) {
  on(method, path, json_reply(body, status));
}

void FakeInstance::on_sequence(const std::string& method, const std::string& path,
                               std::vector<Reply> replies) {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Replaces the whole Route, so a route scripted again starts from its first reply.
  impl_->routes[{method, path}] = Route{std::move(replies), 0};
}

void FakeInstance::set_openapi(const json::Value& doc) { on("GET", "/openapi.json", doc); }

std::vector<Recorded> FakeInstance::requests() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Returns a copy, which stays valid while the server goes on recording.
  return impl_->requests;
}

std::vector<Recorded> FakeInstance::requests_to(const std::string& method,
                                                const std::string& path) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<Recorded> out;
  for (const auto& r : impl_->requests)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void FakeInstance::clear_requests() {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Only the log is emptied; routes, meeting tallies and the in-flight maximum stay.
  impl_->requests.clear();
}

int FakeInstance::max_in_flight() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->max_in_flight;
}

void FakeInstance::release_held() {
  {
    // Set under the lock, so a waiter cannot check the flag, miss the notification and then sleep.
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->released = true;
  }
  impl_->arrived.notify_all();
}

int FakeInstance::timed_out_holds() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->timed_out;
}

}  // namespace vantrel::testing
