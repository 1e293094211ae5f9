// How the sandbox's connections hold up: clients that trickle a request head in, or stop in
// the middle of a body, are cut off at their deadlines while other clients are answered; a
// kept connection's later and pipelined requests are each answered in turn; and --latency
// delays every answer side by side, not one after another.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include "running.h"
#include "support/sandbox_process.h"

namespace vantrel::sandbox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A raw loopback connection to the sandbox, for requests no well-behaved client sends.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~Socket() { ::close(fd_); }

  // False once the server has closed the connection.
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads what arrives within `wait`; false when the connection has closed (or failed).
  bool receive(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Everything the server sends until it closes the connection; false if it has not by `until`.
  bool until_closed(Clock::time_point until) {
    while (Clock::now() < until)
      if (!receive(until)) return true;
    return false;
  }

  // The next whole answer: its status line and body.
  std::string answer(Clock::time_point until) {
    std::size_t head = 0;
    while ((head = got_.find("\r\n\r\n")) == std::string::npos && Clock::now() < until)
      if (!receive(until)) break;
    if (head == std::string::npos) return "no answer: " + got_;
    const std::size_t at = got_.find("Content-Length: ");
    const std::size_t length = at < head ? std::stoul(got_.substr(at + 16)) : 0;
    while (got_.size() < head + 4 + length && Clock::now() < until)
      if (!receive(until)) break;
    const std::string out = got_.substr(0, got_.find("\r\n")) + " " + got_.substr(head + 4, length);
    got_.erase(0, std::min(got_.size(), head + 4 + length));
    return out;
  }

  const std::string& got() const { return got_; }

 private:
  int fd_;
  std::string got_;
};

struct Cut {
  bool closed = false;  // the server closed the connection
  std::string answer;   // what it sent first
};

// Opens a connection, sends `start`, then `drip` every 100 ms (when not empty) until the
// server closes the connection or `give_up` passes.
Cut slow_client(int port, const std::string& start, const std::string& drip,
                Clock::time_point give_up, std::latch& started) {
  Socket s(port);
  s.send(start);
  started.count_down();
  Cut cut;
  while (!cut.closed && Clock::now() < give_up) {
    const Clock::time_point next = std::min(give_up, Clock::now() + 100ms);
    while (!cut.closed && Clock::now() < next) cut.closed = !s.receive(next);
    if (!cut.closed && !drip.empty()) cut.closed = !s.send(drip);
  }
  cut.answer = s.got();
  return cut;
}

TEST(SandboxConnections, SlowClientsAreCutOffWhileOthersAreServed) {
  Options o;
  o.threads = 2;
  o.head_deadline = 2000ms;
  o.body_deadline = 2000ms;
  Running s(o);
  const Clock::time_point give_up = Clock::now() + 20s;
  const std::string head = "GET /api/health HTTP/1.1\r\nHost: sandbox\r\n";
  // More slow clients than threads: heads trickled in line by line, one head left unfinished
  // and one body stopped short, which holds a thread until its deadline.
  constexpr int TRICKLING = 4;
  std::latch started(TRICKLING + 2);
  std::atomic<int> cut{0};
  auto client = [&](std::string start, std::string drip) {
    return std::async(std::launch::async, [&, start, drip] {
      Cut c = slow_client(s.port(), start, drip, give_up, started);
      ++cut;
      return c;
    });
  };
  std::vector<std::future<Cut>> trickling;
  for (int i = 0; i < TRICKLING; ++i) trickling.push_back(client(head, "X-Slow: 1\r\n"));
  std::future<Cut> unfinished = client(head, "");
  std::future<Cut> stopped = client(
      "POST /api/login HTTP/1.1\r\nHost: sandbox\r\nContent-Type: application/json\r\n"
      "Content-Length: 40\r\n\r\n{\"username\"",
      "");
  started.wait();

  const httplib::Result res = s.send("GET", "/api/health", "", false);
  const int cut_when_answered = cut.load();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(cut_when_answered, 0) << "answered only after slow clients were cut off";

  const Cut late = unfinished.get();
  EXPECT_TRUE(late.closed);
  EXPECT_THAT(late.answer, StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_THAT(late.answer,
              HasSubstr("\r\n\r\n{\"detail\":\"the request head did not arrive within 2 s\"}"));
  for (auto& f : trickling) {
    // A line sent just as the server closes may reset the connection before the 408 is read.
    const Cut c = f.get();
    EXPECT_TRUE(c.closed);
    if (!c.answer.empty()) {
      EXPECT_THAT(c.answer, StartsWith("HTTP/1.1 408 "));
    }
  }
  const Cut body = stopped.get();
  EXPECT_TRUE(body.closed);
  EXPECT_THAT(body.answer, StartsWith("HTTP/1.1 400 "));
}

TEST(SandboxConnections, AKeptConnectionsLaterAndPipelinedRequestsAreEachAnswered) {
  Running s;
  const Clock::time_point until = Clock::now() + 20s;
  const std::string health = "GET /api/health HTTP/1.1\r\nHost: sandbox\r\n\r\n";
  const std::string login = R"({"username": "demo", "password": "wrong"})";
  Socket c(s.port());
  ASSERT_TRUE(c.send(health));
  EXPECT_THAT(c.answer(until), StartsWith("HTTP/1.1 200 OK {\"status\":\"ok\""));
  // The connection waited for this one between requests.
  ASSERT_TRUE(c.send(health));
  EXPECT_THAT(c.answer(until), StartsWith("HTTP/1.1 200 OK "));
  // Two requests in one write: the second is already read when the first, with its body, is.
  ASSERT_TRUE(
      c.send("POST /api/login HTTP/1.1\r\nHost: sandbox\r\nContent-Type: "
             "application/json\r\nContent-Length: " +
             std::to_string(login.size()) + "\r\n\r\n" + login +
             "GET /api/nothing HTTP/1.1\r\nHost: sandbox\r\n\r\n"));
  EXPECT_EQ(c.answer(until),
            "HTTP/1.1 401 Unauthorized {\"detail\":\"wrong user name or password\"}");
  EXPECT_EQ(c.answer(until),
            "HTTP/1.1 404 Not Found {\"detail\":\"Not Found: no route GET /api/nothing\"}");
}

TEST(SandboxConnections, LatencyDelaysAnswersInFlightSideBySide) {
  constexpr auto LATENCY = 250ms;
  constexpr int REQUESTS = 8;
  testing::SandboxProcess sandbox({"--latency", "250"});
  httplib::Client login(sandbox.url());
  const httplib::Result signed_in = login.Post(
      "/api/login", "{\"username\": \"demo\", \"password\": \"" + sandbox.password() + "\"}",
      "application/json");
  ASSERT_TRUE(signed_in);
  const httplib::Headers auth = {
      {"Authorization", "Bearer " + json::parse(signed_in->body).get_string("token")}};
  // A route that reads the store: the wait is not spent holding its lock.
  const Clock::time_point start = Clock::now();
  std::vector<std::future<std::pair<int, Clock::duration>>> answers;
  for (int i = 0; i < REQUESTS; ++i)
    answers.push_back(std::async(std::launch::async, [&] {
      httplib::Client c(sandbox.url());
      const Clock::time_point sent = Clock::now();
      const httplib::Result res = c.Get("/api/tickets", auth);
      return std::pair(res ? res->status : -1, Clock::now() - sent);
    }));
  for (auto& f : answers) {
    const auto [status, took] = f.get();
    EXPECT_EQ(status, 200);
    EXPECT_GE(took, LATENCY);
  }
  // One after another they would take at least REQUESTS times the latency; any overlap is less,
  // however loaded the machine.
  EXPECT_LT(Clock::now() - start, REQUESTS * LATENCY);
}

}  // namespace
}  // namespace vantrel::sandbox
