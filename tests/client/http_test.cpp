/*
 * Runs HttpClient against FakeInstance, a server on this machine that records what reaches it, so
 * a test can compare what the client returns with what went over the wire. A test registers
 * replies with on(), builds a client for the fake's URL, makes the exchange and then reads
 * requests(). HTTP error statuses come back as ordinary responses, while transport failures,
 * exceeded caps, unsendable requests and interrupts are thrown. The interrupt flag is shared by
 * the process, so the tests that raise it clear it first and check that the throw consumed it.
 */
#include "cli/client/http.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/base/interrupt.h"
#include "cli/client/failure_kind.h"
#include "support/fake_instance.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {
namespace {

using testing::FakeInstance;
using testing::json_reply;
using testing::Reply;
using testing::sse_reply;
using testing::text_reply;

json::Value J(std::string_view text) { return json::parse(text); }

HttpRequest request(std::string method, std::string path) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

// A port on 127.0.0.1 that nothing listens on: bound once, then released.
std::string closed_url() {
  std::string url;
  {
    FakeInstance gone;
    url = gone.url();
  }
  return url;
}

TEST(HttpClient, SendsMethodPathQueryHeadersAndBody) {
  FakeInstance fake;
  fake.on("*", "/api/things/a%2Fb", J(R"({"ok": true})"));
  // Trailing slashes are dropped from the base URL; since paths begin with a slash of their own,
  // keeping them would double it.
  auto client = make_client(fake.url() + "//", 5);
  EXPECT_EQ(client->base_url(), fake.url());
  client->set_header("X-Default", "one");
  client->set_header("x-default", "two");  // replaces, whatever the case

  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string expected_body;
  };
  for (const Case& c : std::vector<Case>{{"GET", std::nullopt, ""},
                                         {"POST", std::nullopt, ""},
                                         {"POST", R"({"a":1})", R"({"a":1})"},
                                         {"PUT", R"({"b":2})", R"({"b":2})"},
                                         {"PATCH", R"({"c":3})", R"({"c":3})"},
                                         {"DELETE", std::nullopt, ""},
                                         {"DELETE", R"({"d":4})", R"({"d":4})"}}) {
    SCOPED_TRACE(c.method);
    fake.clear_requests();
    HttpRequest r = request(c.method, "/api/things/a%2Fb");
    // The ampersand in the first value must be escaped or it would split the parameter in two, and
    // the repeated n must arrive twice and in order.
    r.query = {{"q", "x y&z"}, {"n", "1"}, {"n", "2"}};
    r.body = c.body;
    if (c.body) r.content_type = "application/json";
    r.headers = {{"X-Extra", "yes"}};
    HttpResponse resp = client->send(r);
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(J(resp.body), J(R"({"ok": true})"));
    EXPECT_EQ(resp.header("CONTENT-TYPE"), "application/json");

    auto got = fake.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    // The escaped slash has to arrive still escaped: decoded, it would split the last segment in
    // two and name another resource.
    EXPECT_EQ(got[0].path, "/api/things/a%2Fb");
    std::vector<std::pair<std::string, std::string>> want_query = {
        {"q", "x y&z"}, {"n", "1"}, {"n", "2"}};
    EXPECT_EQ(got[0].query, want_query);
    EXPECT_EQ(got[0].header("user-agent"), "orva/2.5.0");
    EXPECT_EQ(got[0].header("x-default"), "two");
    EXPECT_EQ(got[0].header("x-extra"), "yes");
    EXPECT_EQ(got[0].body, c.expected_body);
    EXPECT_EQ(got[0].header("content-type"), c.body ? "application/json" : "");
    // With "Expect: 100-continue" a client may hold the body back until the server gives its
    // go-ahead, so the header must not be sent.
    EXPECT_EQ(got[0].header("expect"), "");
  }
}

// Requests one after another reuse one connection, and a reused handle carries nothing of the
// request before it: no method, body or header.
TEST(HttpClient, ReusesConnectionsWithoutCarryingRequestState) {
  FakeInstance fake(100);
  fake.on("*", "/x", json_reply(json::parse("{}")));
  HttpClient client(fake.url(), 5);
  HttpRequest put;
  put.method = "PUT";
  put.path = "/x";
  put.body = "{\"a\": 1}";
  put.content_type = "application/json";
  put.headers = {{"X-Once", "1"}};
  HttpRequest head;
  head.method = "HEAD";
  head.path = "/x";
  // The method is left at its default, which the list of expected methods below shows to be GET.
  HttpRequest get;
  get.path = "/x";
  HttpRequest post;
  post.method = "POST";
  post.path = "/x";
  // A GET follows each of PUT, HEAD and POST, so a method, body or header left over from any of
  // them would show in the request after it.
  for (const HttpRequest* r : {&put, &get, &head, &get, &post, &get})
    EXPECT_EQ(client.send(*r).status, 200);
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 6u);
  const std::vector<std::string> methods = {"PUT", "GET", "HEAD", "GET", "POST", "GET"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, methods[i]) << i;
    // The client's port stays the same for as long as the connection does, so equal ports mean the
    // connection was reused.
    EXPECT_EQ(seen[i].remote_port, seen[0].remote_port) << "a new connection for request " << i;
    if (i > 0) {
      EXPECT_EQ(seen[i].header("x-once"), "") << i;
    }
    if (seen[i].method == "GET" || seen[i].method == "HEAD") {
      EXPECT_EQ(seen[i].body, "") << i;
    }
  }
  EXPECT_EQ(seen[0].body, "{\"a\": 1}");
}

TEST(HttpClient, UrlOfEncodesTheQuery) {
  auto client = make_client("https://x.example/", 5);
  HttpRequest r = request("GET", "/api/a");
  // A bare plus in a query is often read as a space, so the one in the time offset must become
  // %2B. The é becomes its two UTF-8 bytes, C3 and A9.
  r.query = {{"since", "2025-01-01T00:00:00+00:00"}, {"q", "a b/é"}};
  EXPECT_EQ(client->url_of(r),
            "https://x.example/api/a?since=2025-01-01T00%3A00%3A00%2B00%3A00&q=a%20b%2F%C3%A9");
  EXPECT_EQ(client->url_of(request("GET", "/api/a")), "https://x.example/api/a");
}

TEST(HttpClient, RequestHeaderOverridesDefaultOfTheSameName) {
  FakeInstance fake;
  auto client = make_client(fake.url(), 5);
  client->set_header("Authorization", "Bearer default");
  EXPECT_TRUE(client->has_header("authorization"));
  EXPECT_FALSE(client->has_header("cookie"));
  HttpRequest r = request("GET", "/x");
  // The name differs from the default's only in case, so this also checks that the override
  // ignores case.
  r.headers = {{"authorization", "Bearer mine"}};
  (void)client->send(r);
  EXPECT_EQ(fake.requests().at(0).header("authorization"), "Bearer mine");
}

// Whatever put it there (an option, the credentials file, a server's answer), nothing that would
// end a header line or the request line early leaves: it could smuggle in a second request.
TEST(HttpClient, AMethodOrHeaderThatWouldNotStayOneLineIsNeverSent) {
  FakeInstance fake;
  struct Case {
    std::string default_header;  // the value of a default header
    HttpRequest req;
  };
  // Every case starts out valid and is then spoiled in one place, so a throw can only come from
  // that one change.
  std::vector<Case> cases(6, Case{"ok", request("GET", "/x")});
  cases[0].default_header = "Bearer t\r\nX-Injected: 1";
  cases[1].req.headers = {{"X-A", "1\nX-Injected: 1"}};
  // The explicit length of 3 is needed to keep the NUL and the b; a plain C string would stop
  // after the a.
  cases[2].req.headers = {{"X-A", std::string("a\0b", 3)}};
  cases[3].req.headers = {{"X A", "1"}};
  cases[4].req.headers = {{"", "1"}};
  cases[5].req.method = "GET /y HTTP/1.1\r\nX";
  for (const Case& c : cases) {
    auto client = make_client(fake.url(), 5);
    client->set_header("Authorization", c.default_header);
    EXPECT_THROW((void)client->send(c.req), UnsafeRequest);
  }
  // Checked after all six cases: the refusal has to come before anything is sent, not halfway
  // through the request.
  EXPECT_TRUE(fake.requests().empty());
  // The check must not be too strict either: this punctuation is legal in a header name, and a tab
  // or quotes are legal inside a value.
  EXPECT_TRUE(valid_header_name("X-Trace_id.1!#$%&'*+^`|~"));
  EXPECT_TRUE(valid_header_value("a\tb \"c\" ;=,"));
}

TEST(HttpClient, RedirectComesBackAsItCame) {
  FakeInstance fake;
  Reply moved = text_reply("", 302);
  moved.headers = {{"Location", "/elsewhere"}};
  fake.on("GET", "/start", moved);
  auto client = make_client(fake.url(), 5);
  HttpResponse resp = client->send(request("GET", "/start"));
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(resp.header("location"), "/elsewhere");
  // Following a redirect is left to the caller, so the client itself must not have asked for the
  // new location.
  EXPECT_TRUE(fake.requests_to("GET", "/elsewhere").empty());
}

TEST(HttpClient, KeepsCookiesForTheLifeOfOneClientOnly) {
  FakeInstance fake;
  Reply set = json_reply(J("{}"));
  set.headers = {{"Set-Cookie", "sid=abc; Path=/"}};
  fake.on("POST", "/login", set);
  auto client = make_client(fake.url(), 5);
  (void)client->send(request("POST", "/login"));
  (void)client->send(request("GET", "/after"));
  EXPECT_EQ(fake.requests_to("GET", "/after").at(0).header("cookie"), "sid=abc");

  // Cookies belong to the client object: a second one for the same server starts with none, so a
  // login in one does not carry over to the other.
  auto other = make_client(fake.url(), 5);
  (void)other->send(request("GET", "/fresh"));
  EXPECT_EQ(fake.requests_to("GET", "/fresh").at(0).header("cookie"), "");
}

TEST(HttpClient, TheCredentialAndCookiesGoOnlyToTheInstancesOwnOrigin) {
  FakeInstance own, elsewhere;
  Reply set = json_reply(J("{}"));
  set.headers = {{"Set-Cookie", "sid=abc; Path=/"}};
  own.on("POST", "/login", set);
  auto client = make_client(own.url(), 5);
  client->set_header("Authorization", "Bearer tok");
  (void)client->send(request("POST", "/login"));
  // Another port on the same host is another origin (a cookie alone would not tell them apart).
  (void)client->send(request("POST", elsewhere.url() + "/oauth/token"));
  // An absolute URL in the path is used instead of the base URL, and then both the default
  // Authorization header and the cookie from /login stay behind.
  const auto foreign = elsewhere.requests_to("POST", "/oauth/token").at(0);
  EXPECT_EQ(foreign.header("authorization"), "");
  EXPECT_EQ(foreign.header("cookie"), "");
  // An absolute URL of the instance itself, its default port written out or not, is its own.
  (void)client->send(request("GET", own.url() + "/link"));
  EXPECT_EQ(own.requests_to("GET", "/link").at(0).header("authorization"), "Bearer tok");
  EXPECT_EQ(own.requests_to("GET", "/link").at(0).header("cookie"), "sid=abc");
  // Scheme and host compare without regard to case, and 443 is what https means when no port is
  // written. User info and path, as in the next line, are not part of an origin.
  EXPECT_TRUE(same_origin("https://a.example/x", "HTTPS://A.example:443"));
  EXPECT_TRUE(same_origin("http://u:p@a.example:80/x", "http://a.example"));
  EXPECT_FALSE(same_origin("https://a.example", "http://a.example"));
  // The whole host has to match, as a comparison of prefixes would accept this one. In the next
  // line, everything before the @ is user info and the host is evil.example.
  EXPECT_FALSE(same_origin("https://a.example.evil", "https://a.example"));
  EXPECT_FALSE(same_origin("https://a.example@evil.example/", "https://a.example"));
}

TEST(HttpClient, AnswersBeyondTheCapEndTheExchange) {
  FakeInstance fake;
  fake.on("GET", "/big", text_reply(std::string(4096, 'x'), 200));
  auto client = make_client(fake.url(), 5);
  HttpRequest capped = request("GET", "/big");
  // The cap is inclusive: a body of 4096 bytes passes a cap of 4096 and fails one of 4095.
  capped.max_body = 4096;
  EXPECT_EQ(client->send(capped).body.size(), 4096u);
  capped.max_body = 4095;
  EXPECT_THROW((void)client->send(capped), ResponseTooLarge);
  // This request sets no cap of its own, so the client's applies, and the exception reports that
  // number.
  client->set_max_body(1000);
  try {
    (void)client->send(request("GET", "/big"));
    ADD_FAILURE();
  } catch (const ResponseTooLarge& e) {
    EXPECT_EQ(e.kind(), "answer too large");
    EXPECT_STREQ(e.what(), "the answer is larger than 1000 bytes");
    EXPECT_EQ(e.cap(), 1000u);
  }

  // Handed on in pieces, a body is bounded by the request's cap all the same, declared or
  // received; an error answer, kept whole, stays under the client's.
  std::size_t handed = 0;
  auto count = [&](std::string_view chunk) { handed += chunk.size(); };
  HttpRequest streamed = request("GET", "/big");
  streamed.max_body = 4095;
  EXPECT_THROW((void)client->stream_body(streamed, count), ResponseTooLarge);
  // The declared length is already over the cap, so the exchange ends before the callback gets a
  // single byte.
  EXPECT_EQ(handed, 0u);
  streamed.max_body = 4096;
  EXPECT_EQ(client->stream_body(streamed, count).status, 200);
  EXPECT_EQ(handed, 4096u);
  Reply endless;
  endless.body = "x";
  endless.endless = std::string(1000, 'y');
  fake.on("GET", "/endless", endless);
  handed = 0;
  streamed = request("GET", "/endless");
  streamed.max_body = 100000;
  try {
    (void)client->stream_body(streamed, count);
    ADD_FAILURE();
  } catch (const ResponseTooLarge& e) {
    EXPECT_EQ(e.cap(), 100000u);
  }
  // Without an end to measure, the body is counted as it arrives. The caller has already been
  // handed up to the cap when the exception comes, so it must treat those bytes as incomplete.
  EXPECT_GT(handed, 90000u);
  EXPECT_LE(handed, 100000u);
  fake.on("GET", "/error", text_reply(std::string(2000, 'z'), 500));
  streamed = request("GET", "/error");
  // The request allows 1 MiB, but the client's cap is still 1000, and the 2000 bytes of this error
  // answer are held to that one.
  streamed.max_body = 1 << 20;
  EXPECT_THROW((void)client->stream_body(streamed, count), ResponseTooLarge);

  // A streamed line longer than the line cap.
  fake.on("GET", "/stream", sse_reply({"data: short", std::string(MAX_LINE + 1, 'y'), "after"}));
  std::vector<std::size_t> lines;
  EXPECT_THROW((void)client->stream(request("GET", "/stream"),
                                    [&](std::string_view l) {
                                      lines.push_back(l.size());
                                      return true;
                                    }),
               ResponseTooLarge);
  // Only "data: short", 11 characters long, gets through: the overlong line ends the stream, so
  // neither it nor the line after it reaches the callback.
  EXPECT_EQ(lines, std::vector<std::size_t>{11});
}

TEST(HttpClient, FormAndMultipartBodies) {
  // Form bodies write a space as a plus, where url_of writes %20. The & and = inside a value are
  // escaped so that they cannot start another pair.
  EXPECT_EQ(form_body({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                       {"client_id", "orva-cli"},
                       {"x", "a b&c=d"}}),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
            "&client_id=orva-cli&x=a+b%26c%3Dd");

  FakeInstance fake;
  auto client = make_client(fake.url(), 5);
  HttpRequest r = request("POST", "/upload");
  // The fields are name, content, file name and content type; with the last two empty, the part
  // goes out as a plain form field.
  r.multipart = {{"note", "hello", "", ""}, {"file", "FILE-BYTES", "a.txt", "text/plain"}};
  (void)client->send(r);
  auto got = fake.requests().at(0);
  EXPECT_NE(got.header("content-type").find("multipart/form-data"), std::string::npos);
  EXPECT_NE(got.body.find("name=\"note\"\r\n\r\nhello"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
                          "FILE-BYTES"),
            std::string::npos)
      << got.body;
}

TEST(HttpClient, TransportFailuresHaveReadableKinds) {
  auto refused = make_client(closed_url(), 5);
  try {
    (void)refused->send(request("GET", "/api/health"));
    FAIL() << "no failure";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), "connection refused");
    // Where the connection went, without the transport's generic "Couldn't connect to server".
    const std::string what = e.what();
    // The port and the elapsed time change from run to run, so only the two ends of the message
    // are compared.
    EXPECT_TRUE(what.starts_with("Failed to connect to 127.0.0.1 port ")) << what;
    EXPECT_TRUE(what.ends_with(" ms")) << what;
  }

  // make_client accepts the scheme, as it stands outside the try block; the failure comes only
  // once a request is sent.
  auto bad = make_client("ftp://127.0.0.1", 5);
  try {
    (void)bad->send(request("GET", "/x"));
    FAIL() << "no failure";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), "invalid URL");
  }
}

TEST(HttpClient, TransportMessagesSayNothingTheirKindSays) {
  struct Case {
    const char* kind;
    const char* message;
    const char* generic;
    const char* expected;
  };
  // The kind is cut from the head ("Could not resolve host: ") or the tail (": Connection
  // refused") whatever its case, and so is the generic text, each with the colon that joins it to
  // the rest.
  const Case cases[] = {
      {"could not resolve host", "Could not resolve host: app.halvrin.example",
       "Couldn't resolve host name", "app.halvrin.example"},
      {"connection refused",
       "Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server",
       "Couldn't connect to server", "Failed to connect to 127.0.0.1 port 8787 after 0 ms"},
      {"connection refused",
       "Failed to connect to 127.0.0.1 port 8787 after 0 ms: Connection refused",
       "Couldn't connect to server", "Failed to connect to 127.0.0.1 port 8787 after 0 ms"},
      // Nothing would be left: the message stands.
      {"could not resolve host", "Could not resolve host", "", "Could not resolve host"},
      {"timed out", "Couldn't connect to server", "Couldn't connect to server",
       "Couldn't connect to server"},
      // The kind's words inside the message are not a repeat.
      {"TLS failure", "SSL certificate problem: TLS failure ahead of time", "",
       "SSL certificate problem: TLS failure ahead of time"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transport_message(c.kind, c.message, c.generic), c.expected) << c.message;
}

TEST(HttpClient, TimesOutWhenTheServerStallsNotOnTheWholeExchange) {
  FakeInstance fake;
  Reply slow = json_reply(J("{}"));
  slow.delay_ms = 1500;
  fake.on("GET", "/slow", slow);
  // The server waits 1.5 s before it replies, three times this limit, so the wait must fail before
  // any answer comes.
  auto client = make_client(fake.url(), 0.5);
  try {
    (void)client->send(request("GET", "/slow"));
    FAIL() << "no failure";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), "timed out");
  }

  // A stream that keeps delivering lines outlives the limit as a whole.
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) lines.push_back("data: " + std::to_string(i));
  Reply events = sse_reply(lines);
  fake.on("GET", "/events", events);
  auto patient = make_client(fake.url(), 1.5);
  std::vector<std::string> seen;
  HttpResponse resp = patient->stream(request("GET", "/events"), [&](std::string_view line) {
    seen.emplace_back(line);
    return true;
  });
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(seen, lines);
}

TEST(HttpClient, StreamsLinesAndStopsWhenAsked) {
  FakeInstance fake;
  fake.on("POST", "/stream",
          sse_reply({"event: step", "data: {\"n\": 1}", "", "event: done", "data: {}", ""}));
  auto client = make_client(fake.url(), 5);

  std::vector<std::string> seen;
  HttpResponse resp = client->stream(request("POST", "/stream"), [&](std::string_view line) {
    seen.emplace_back(line);
    return true;
  });
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "");
  EXPECT_EQ(resp.header("content-type"), "text/event-stream");
  // Empty lines are handed on as well: in an event stream they mark the end of an event, so the
  // caller needs them.
  EXPECT_EQ(seen, (std::vector<std::string>{"event: step", "data: {\"n\": 1}", "", "event: done",
                                            "data: {}", ""}));

  seen.clear();
  resp = client->stream(request("POST", "/stream"), [&](std::string_view line) {
    seen.emplace_back(line);
    // Returning false at the second line stops the stream without an error: the response still
    // carries its status, and no third line is delivered.
    return seen.size() < 2;
  });
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(HttpClient, CtrlCEndsAStreamMidway) {
  FakeInstance fake;
  Reply events = sse_reply({"data: 1", "data: 2", "data: 3", "data: 4", "data: 5", "data: 6"});
  // The pauses stretch the six lines over more than a second, leaving time to notice the interrupt
  // before the last one. Lines already received may still be delivered, hence the loose bounds
  // below.
  events.line_delay_ms = 300;
  fake.on("GET", "/events", events);
  auto client = make_client(fake.url(), 5);
  // A flag left over from earlier would end the stream before its first line.
  clear_interrupt();
  std::vector<std::string> seen;
  EXPECT_THROW((void)client->stream(request("GET", "/events"),
                                    [&](std::string_view line) {
                                      seen.emplace_back(line);
                                      raise_interrupt();  // as if Ctrl-C came with the first line
                                      return true;
                                    }),
               Interrupted);
  EXPECT_GE(seen.size(), 1u);
  EXPECT_LT(seen.size(), 6u);
  EXPECT_FALSE(interrupt_pending());
}

TEST(HttpClient, StreamOfAnErrorAnswerKeepsTheBodyWhole) {
  FakeInstance fake;
  fake.on("POST", "/stream", J(R"({"detail": "no such agent"})"), 404);
  auto client = make_client(fake.url(), 5);
  int lines = 0;
  HttpResponse resp = client->stream(request("POST", "/stream"), [&](std::string_view) {
    ++lines;
    return true;
  });
  EXPECT_EQ(resp.status, 404);
  // Lines go to the callback only for a successful answer; otherwise a caller parsing events would
  // be given the error's JSON as if it were one.
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(J(resp.body), J(R"({"detail": "no such agent"})"));
}

TEST(HttpClient, HooksSeeEveryExchange) {
  FakeInstance fake;
  fake.on("GET", "/a", J("{}"), 201);
  auto client = make_client(fake.url(), 5);
  std::vector<std::string> log;
  // Both hooks get the full URL with its encoded query, and the log's order shows that one runs
  // before the exchange and the other after it.
  client->on_request([&](const HttpRequest& r, const std::string& url) {
    log.push_back("> " + r.method + " " + url);
  });
  client->on_response([&](const HttpRequest& r, const std::string& url, const HttpResponse& resp,
                          std::chrono::steady_clock::duration elapsed) {
    EXPECT_GE(elapsed.count(), 0);
    log.push_back("< " + r.method + " " + url + " " + std::to_string(resp.status));
  });
  HttpRequest r = request("GET", "/a");
  r.query = {{"k", "v"}};
  (void)client->send(r);
  EXPECT_EQ(log, (std::vector<std::string>{"> GET " + fake.url() + "/a?k=v",
                                           "< GET " + fake.url() + "/a?k=v 201"}));
}

TEST(HttpClient, ServesConcurrentSends) {
  FakeInstance fake;
  fake.on("GET", "/n", J(R"({"ok": 1})"));
  auto client = make_client(fake.url(), 5);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // All eight threads share the one client and make five requests each, 40 in total. They only
      // count, and the result is checked once they have been joined.
      for (int j = 0; j < 5; ++j)
        if (client->send(request("GET", "/n")).status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST(HttpClient, CtrlCAbortsATransfer) {
  FakeInstance fake;
  Reply slow = json_reply(J("{}"));
  slow.delay_ms = 1500;
  fake.on("GET", "/slow", slow);
  // A limit of 30 s rules out a timeout as the reason for the end: the interrupt comes after 200
  // ms, while the reply is still 1.3 s away.
  auto client = make_client(fake.url(), 30);
  clear_interrupt();
  // send() blocks this thread until the transfer ends, so the interrupt has to be raised from
  // another one.
  std::thread presser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    raise_interrupt();
  });
  // EXPECT rather than ASSERT, so that a failure still reaches the join: destroying a thread that
  // is still joinable ends the program.
  EXPECT_THROW((void)client->send(request("GET", "/slow")), Interrupted);
  presser.join();
  EXPECT_FALSE(interrupt_pending());
}

}  // namespace
}  // namespace vantrel::cli
