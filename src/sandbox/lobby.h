// The lobby: where the sandbox's connections wait, all on one thread polling them together,
// until the head of their next request has arrived whole. Only then does a worker thread take
// the connection, so a client that trickles its head in holds no worker while it does, and
// is cut off when its time is up instead of starving the clients behind it.
//
// A connection waits from `idle_since` (its accept, or the end of its last answer):
//   - without a byte of its next request, at most min(idle, head): then it is closed quietly;
//   - with part of a head, until idle_since + head: then it is answered 408 and closed.
// A head grown to `max_head` bytes without ending goes on as it is, for the server to refuse.
//
// Thread-safety: park() and stop() may be called from any thread; `ready` runs on the lobby's
// thread and must not block. The Lobby owns every connection parked in it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::sandbox {

using Clock = std::chrono::steady_clock;

// One client connection between its requests.
struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection();  // shuts the socket down and closes it
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  std::string buffered;          // bytes read past the last request: the start of the next
  std::size_t served = 0;        // requests answered on this connection
  Clock::time_point idle_since;  // since when it waits for its next request
};

// The length of the complete request head that `bytes` begins with (up to and including the
// blank line), or 0 when the head has not ended yet.
std::size_t head_length(std::string_view bytes);

enum class Arrival { waiting, head, closed };
// Reads what has arrived on `c` without blocking: `head` once its buffered bytes hold a whole
// head (or `max_head` bytes of one), `closed` when the client has gone.
Arrival read_arrived(Connection& c, std::size_t max_head);

struct LobbyLimits {
  std::chrono::milliseconds idle{5000};  // without a byte of the next request
  std::chrono::milliseconds head{10000};
  std::size_t max_head = 64 * 1024;
};

class Lobby {
 public:
  using Ready = std::function<void(std::unique_ptr<Connection>)>;

  // Starts the lobby's thread; `ready` is handed each connection whose head has arrived.
  // Throws std::system_error when the thread or its wake-up descriptor cannot be made.
  Lobby(LobbyLimits limits, Ready ready);
  ~Lobby();  // stop()
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;

  // Leaves `c` to wait for its next request head; a connection parked after stop() is closed.
  void park(std::unique_ptr<Connection> c);
  // Closes every waiting connection and joins the thread. Idempotent; not from two threads.
  void stop();

 private:
  void run();

  LobbyLimits limits_;
  Ready ready_;
  int wake_ = -1;  // an eventfd written when a connection arrives or the lobby stops
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> arrivals_;  // guarded by mu_
  bool stopping_ = false;                              // guarded by mu_
  std::thread thread_;
};

}  // namespace vantrel::sandbox
