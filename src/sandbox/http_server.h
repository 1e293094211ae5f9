// The sandbox's HTTP server: cpp-httplib's request handling over connections the sandbox keeps
// itself between requests. Each connection waits for its request head in the Lobby (one
// thread for all of them) and is answered on one of `threads` workers once the head is whole;
// the body must then keep coming, a pause longer than `body` ending the request. After an
// answer the worker waits two milliseconds for the client's next request, then leaves the
// connection to the lobby. Idle connections and slow heads so hold no worker: a worker is held
// by a request being read, answered or streamed, so the pool is sized by requests in flight.
//
// Lifetime: as httplib::Server (bind, then listen_after_bind() until stop()); the lobby and
// the workers live for the time of one listen.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "sandbox/lobby.h"

namespace vantrel::sandbox {

struct ServerLimits {
  std::size_t threads = 64;               // requests answered at once
  std::chrono::milliseconds head{10000};  // from accept or the last answer to a whole head
  std::chrono::milliseconds body{10000};  // the longest pause inside a request body
  std::size_t max_head = 64 * 1024;       // a longer head is refused unread
};

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(ServerLimits limits);

  // REQUIRES: bound. Lets the kernel queue as many connections as it allows, not httplib's
  // five: clients arriving together are then accepted at once instead of retrying a second
  // later.
  void widen_backlog();

 private:
  class Doors;

  // Called by httplib's accept loop for each new connection; takes it over (the socket is
  // closed by its Connection) and leaves it in the lobby.
  bool process_and_close_socket(socket_t sock) override;
  // On a worker: answers the requests whose heads have arrived, then parks `c` in `lobby`
  // for its next one, or closes it.
  void answer(std::unique_ptr<Connection> c, Lobby& lobby);
  // Waits until `until` for the head of c's next request.
  Arrival next_head(Connection& c, Clock::time_point until) const;

  ServerLimits limits_;
  Doors* doors_ = nullptr;  // while listening; used on the accepting thread only
};

}  // namespace vantrel::sandbox
