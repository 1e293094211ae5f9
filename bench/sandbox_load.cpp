// A bounded loopback load test of orva-sandbox: CLIENTS concurrent clients for SECONDS seconds
// against the sandbox in this process (127.0.0.1, an ephemeral port, no built-in delays), each
// creating tickets, commenting on them, reading them back, listing agents and storing a secret.
// Afterwards every acknowledged write is looked for in the store. Prints the request rate,
// latency percentiles, errors and lost writes; exits 1 on any error or lost write.
// With SLOW, that many more connections trickle a request head in all along, one header line
// every 3 s, and open again whenever the sandbox cuts them off: the load should not notice.
//   sandbox_load [CLIENTS] [SECONDS] [SLOW]     (default 50, 10 and 0)
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/sandbox.h"
#include "vantrel/json/json.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace json = vantrel::json;

// Each client thread fills a Tally of its own without locking and adds it to the shared total
// once, when it finishes. latency_ms holds one sample per request, failed ones included, so its
// size equals requests. tickets and replies count only writes answered with the expected status,
// which makes them comparable with the store later.
struct Tally {
  long requests = 0;
  long errors = 0;
  long tickets = 0;
  long replies = 0;
  std::vector<double> latency_ms;
  std::vector<std::string> first_errors;
};

// Returns a connected descriptor the caller must close, or -1 when the socket or the connection
// fails. The result of the send is ignored: a dead connection shows up at the next poll or send in
// trickle.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // The empty line that ends a request head is left out on purpose, so the request stays
  // unfinished however many header lines follow. sizeof counts the terminating NUL, hence the
  // minus 1 when sending.
  const char head[] = "GET /api/health HTTP/1.1\r\nHost: sandbox\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
  // would end the whole process, server included.
  if (fd >= 0) (void)::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
  return fd;
}

// Keeps `count` slow connections open until `until`; returns how often they were cut off.
long trickle(int port, int count, Clock::time_point until) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(connect_to(port));
  long cut = 0;
  const char line[] = "X-Slow: 1\r\n";
  while (Clock::now() < until) {
    // Taken by reference, so a reopened connection replaces the old descriptor in fds and the
    // final loop closes the right one.
    for (int& fd : fds) {
      pollfd p{fd, POLLIN, 0};
      // With a zero timeout poll only looks and never waits. Data, a hang-up or an error all give
      // a nonzero result, and each means the server is done with this unfinished request. A slot
      // at -1 also lands here, so a failed connect counts as a cut and is tried again next round.
      const bool answered = fd < 0 || ::poll(&p, 1, 0) != 0;
      if (answered || ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL) < 0) {
        ++cut;
        if (fd >= 0) ::close(fd);
        fd = connect_to(port);
      }
    }
    // Capped at until and slept in 50 ms slices, so the thread ends close to the deadline instead
    // of up to 3 s after it.
    const auto next = std::min(until, Clock::now() + std::chrono::seconds(3));
    while (Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  return cut;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 50;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  const int slow = argc > 3 ? std::atoi(argv[3]) : 0;
  // atoi and atof give 0 for text that is not a number, so a CLIENTS or SECONDS of "abc" is
  // refused here, while a SLOW of "abc" simply means none.
  if (clients < 1 || clients > 500 || seconds <= 0 || seconds > 120 || slow < 0 || slow > 500) {
    std::fprintf(stderr, "usage: sandbox_load [CLIENTS 1-500] [SECONDS up to 120] [SLOW 0-500]\n");
    return 2;
  }
  vantrel::sandbox::Options options;
  options.port = 0;
  options.pace = 0;
  vantrel::sandbox::Sandbox sandbox(options);
  // Port 0 lets the system choose, so the real port is known only from bind, which therefore runs
  // before the server thread and any client.
  const int port = sandbox.bind();
  std::thread server([&sandbox] { sandbox.serve(); });

  std::string token;
  {
    httplib::Client c("127.0.0.1", port);
    json::Value body = json::Value::object();
    body.member("username") = vantrel::sandbox::DEMO_USER;
    body.member("password") = sandbox.store().password();
    auto res = c.Post("/api/login", json::write_plain(body), "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "sandbox_load: cannot sign in\n");
      // The server thread must be stopped and joined on this early return too: destroying a
      // joinable std::thread calls std::terminate.
      sandbox.stop();
      server.join();
      return 1;
    }
    token = json::parse(res->body).get_string("token");
  }

  std::mutex mu;
  Tally total;
  // The cast is needed because fractional seconds in a double do not convert implicitly to the
  // clock's integer ticks. All clients and the slow thread share this one deadline.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  const auto started = Clock::now();
  // Written only by the slow thread and read after its join, so it needs no lock.
  long slow_cut = 0;
  std::thread slow_clients([&] { slow_cut = trickle(port, slow, deadline); });
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // i is copied because the loop changes it while threads run. Everything else is captured by
    // reference and outlives the threads, since main joins them before leaving.
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
      Tally mine;
      // `want` is the status expected; 0 takes 200 or 201.
      auto call = [&](const char* what, auto&& send, int want) -> httplib::Result {
        const auto t0 = Clock::now();
        httplib::Result res = send();
        // Sampled before the status is judged, so refused and timed-out requests weigh on the
        // percentiles as well.
        mine.latency_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++mine.requests;
        const bool ok =
            res && (want == 0 ? res->status == 200 || res->status == 201 : res->status == want);
        if (!ok) {
          ++mine.errors;
          if (mine.first_errors.size() < 3)
            mine.first_errors.push_back(std::string(what) + ": " +
                                        (res ? std::to_string(res->status) + " " + res->body
                                             : httplib::to_string(res.error())));
        }
        return res;
      };
      // The deadline is checked only between rounds. A round already begun finishes its requests,
      // so the measured time can run past SECONDS.
      for (long n = 0; Clock::now() < deadline; ++n) {
        // Gives titles such as "load c3 n12". The prefix "load c" is what the final count looks
        // for, so the two must change together.
        const std::string title = "load c" + std::to_string(i) + " n" + std::to_string(n);
        auto made = call(
            "create",
            [&] {
              return c.Post("/api/tickets", auth, "{\"title\": \"" + title + "\"}",
                            "application/json");
            },
            201);
        if (!made || made->status != 201) continue;
        ++mine.tickets;
        const std::string id = json::parse(made->body)["ticket"].get_string("id");
        // Rounds 0, 4, 8 and so on add a reply, so about one ticket in four gets one.
        if (n % 4 == 0) {
          auto replied = call(
              "reply",
              [&] {
                return c.Post(("/api/tickets/" + id + "/replies").c_str(), auth,
                              "{\"body\": \"on it\", \"public\": false}", "application/json");
              },
              200);
          if (replied && replied->status == 200) ++mine.replies;
        }
        call(
            "get", [&] { return c.Get(("/api/tickets/" + id).c_str(), auth); }, 200);
        call(
            "agents", [&] { return c.Get("/api/agents", auth); }, 200);
        // Rounds 0, 8, 16 and so on write the same secret name for this client. The first write
        // should create it (201), the later ones replace it (200).
        if (n % 8 == 0)
          call(
              "secret",
              [&] {
                return c.Put(("/api/secrets/load-" + std::to_string(i)).c_str(), auth,
                             "{\"value\": \"v" + std::to_string(n) + "\"}", "application/json");
              },
              n == 0 ? 201 : 200);
      }
      // Merging once per thread, after its last request, keeps contention on this lock out of the
      // measured latencies.
      std::lock_guard<std::mutex> g(mu);
      total.requests += mine.requests;
      total.errors += mine.errors;
      total.tickets += mine.tickets;
      total.replies += mine.replies;
      total.latency_ms.insert(total.latency_ms.end(), mine.latency_ms.begin(),
                              mine.latency_ms.end());
      for (auto& e : mine.first_errors)
        if (total.first_errors.size() < 5) total.first_errors.push_back(std::move(e));
    });
  }
  // After these joins total has no other user, so it is read below without mu.
  for (std::thread& t : threads) t.join();
  slow_clients.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

  // Every acknowledged write must be in the store.
  long stored_tickets = 0, stored_replies = 0;
  {
    // The server is still running here, so the store is read under its own mutex, which the scope
    // releases before stop is called.
    std::lock_guard<std::mutex> g(sandbox.store().mu);
    for (const auto& [id, t] : sandbox.store().data["tickets"].as_object()) {
      if (!t.get_string("title").starts_with("load c")) continue;
      ++stored_tickets;
      // Every comment on a load ticket counts as a reply, matched against the acknowledged
      // replies.
      stored_replies += static_cast<long>(t["comments"].size());
    }
  }
  sandbox.stop();
  server.join();

  std::sort(total.latency_ms.begin(), total.latency_ms.end());
  // Needs the sorted samples. The rank is truncated: with 10 samples p99 takes index 8 (0.99 * 9 =
  // 8.91) and max takes index 9. No samples give 0.
  auto pct = [&](double p) {
    if (total.latency_ms.empty()) return 0.0;
    return total.latency_ms[static_cast<std::size_t>(p * (total.latency_ms.size() - 1))];
  };
  // For example, 100 acknowledged and 98 stored tickets with equal reply counts give 2.
  const long lost = (total.tickets - stored_tickets) + (total.replies - stored_replies);
  std::printf("clients %d, %.1f s: %ld requests, %.0f requests/s\n", clients, elapsed,
              total.requests, total.requests / elapsed);
  std::printf("latency ms: p50 %.2f, p90 %.2f, p99 %.2f, max %.2f\n", pct(0.5), pct(0.9), pct(0.99),
              pct(1.0));
  std::printf("writes acknowledged: %ld tickets, %ld replies; stored: %ld tickets, %ld replies\n",
              total.tickets, total.replies, stored_tickets, stored_replies);
  if (slow > 0) std::printf("slow connections %d, cut off %ld times\n", slow, slow_cut);
  std::printf("errors %ld, lost writes %ld\n", total.errors, lost);
  for (const std::string& e : total.first_errors) std::printf("  error: %s\n", e.c_str());
  return total.errors == 0 && lost == 0 ? 0 : 1;
}
