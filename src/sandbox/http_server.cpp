#include "sandbox/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrel::sandbox {

namespace {

using std::chrono::milliseconds;

// How long a worker waits for a connection's next request before leaving it to the lobby.
constexpr auto LINGER = std::chrono::milliseconds(2);

// Waits until `fd` is ready for `events` or `deadline` passes.
bool ready_by(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

// One request's view of a connection for httplib: the head (and whatever followed it) from
// the bytes the lobby read, the rest of the body from the socket while it keeps coming.
// Bytes left unread stay buffered on the connection for its next request.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, milliseconds body, std::chrono::microseconds write)
      : c_(c), head_whole_(head_length(c.buffered) > 0), body_(body), write_(write) {}
  ~ConnectionStream() override { c_.buffered.erase(0, used_); }

  bool is_readable() const override {
    return used_ < c_.buffered.size() || ready_by(c_.fd, POLLIN, Clock::now() + body_);
  }

  bool is_writable() const override {
    return ready_by(c_.fd, POLLOUT, Clock::now() + write_) && alive();
  }

  ssize_t read(char* ptr, size_t size) override {
    if (used_ < c_.buffered.size()) {
      const std::size_t n = std::min(size, c_.buffered.size() - used_);
      std::memcpy(ptr, c_.buffered.data() + used_, n);
      used_ += n;
      return static_cast<ssize_t>(n);
    }
    // A head that outgrew the lobby is not read on: the request fails unanswered.
    if (!head_whole_) return fail();
    const Clock::time_point deadline = Clock::now() + body_;
    for (;;) {
      if (!ready_by(c_.fd, POLLIN, deadline)) return fail();
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n > 0) return n;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return fail();
    }
  }

  // True when a read came short: what is left of the request is unknown, so the connection
  // cannot carry another one.
  bool failed() const { return failed_; }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    const Clock::time_point deadline = Clock::now() + write_;
    for (;;) {
      if (!ready_by(c_.fd, POLLOUT, deadline)) return -1;
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      address_of(addr, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      address_of(addr, ip, port);
  }

  socket_t socket() const override { return c_.fd; }

 private:
  ssize_t fail() {
    failed_ = true;
    return -1;
  }

  // False once the client has closed its side, so a streamed answer stops.
  bool alive() const {
    pollfd p{c_.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    char byte;
    const ssize_t n = ::recv(c_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  Connection& c_;
  const bool head_whole_;
  const milliseconds body_;
  const std::chrono::microseconds write_;
  std::size_t used_ = 0;  // bytes of c_.buffered handed to httplib
  bool failed_ = false;
};

}  // namespace

// What httplib takes for its task queue: the accept loop's "enqueue" of a new connection runs
// at once on the accepting thread, since all it does is park the connection in the lobby;
// the lobby hands connections with a whole head on to the workers.
class HttpServer::Doors : public httplib::TaskQueue {
 public:
  explicit Doors(HttpServer& server)
      : server_(server),
        workers_(server.limits_.threads),
        lobby_(LobbyLimits{milliseconds(server.keep_alive_timeout_sec_ * 1000), server.limits_.head,
                           server.limits_.max_head},
               [this, &server](std::unique_ptr<Connection> c) {
                 // std::function needs a copyable job; the box keeps the one owner.
                 auto box = std::make_shared<std::unique_ptr<Connection>>(std::move(c));
                 workers_.enqueue([this, &server, box] { server.answer(std::move(*box), lobby_); });
               }) {}

  void enqueue(std::function<void()> fn) override { fn(); }

  // The accept loop has ended: waiting connections close, requests in flight are answered.
  void shutdown() override {
    lobby_.stop();
    workers_.shutdown();
    server_.doors_ = nullptr;
  }

  void admit(std::unique_ptr<Connection> c) { lobby_.park(std::move(c)); }

 private:
  HttpServer& server_;
  httplib::ThreadPool workers_;
  Lobby lobby_;
};

HttpServer::HttpServer(ServerLimits limits) : limits_(limits) {
  new_task_queue = [this] {
    doors_ = new Doors(*this);
    return doors_;
  };
}

void HttpServer::widen_backlog() { (void)::listen(svr_sock_, SOMAXCONN); }

bool HttpServer::process_and_close_socket(socket_t sock) {
  auto c = std::make_unique<Connection>(sock);
  c->idle_since = Clock::now();
  doors_->admit(std::move(c));
  return true;
}

void HttpServer::answer(std::unique_ptr<Connection> c, Lobby& lobby) {
  const auto write =
      std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
  for (;;) {
    const bool last = c->served + 1 >= keep_alive_max_count_;
    bool closed = false;
    bool ok = false;
    {
      ConnectionStream strm(*c, limits_.body, write);
      ok = process_request(strm, last, closed, nullptr) && !strm.failed();
    }
    ++c->served;
    if (!ok || closed || last || svr_sock_ == INVALID_SOCKET) return;
    c->idle_since = Clock::now();
    // A client that sends its next request straight away is answered here; the lobby's
    // round trip would cost more than the wait.
    switch (next_head(*c, c->idle_since + LINGER)) {
      case Arrival::head:
        continue;
      case Arrival::waiting:
        return lobby.park(std::move(c));
      case Arrival::closed:
        return;
    }
  }
}

Arrival HttpServer::next_head(Connection& c, Clock::time_point until) const {
  if (head_length(c.buffered) > 0) return Arrival::head;
  while (ready_by(c.fd, POLLIN, until)) {
    const Arrival a = read_arrived(c, limits_.max_head);
    if (a != Arrival::waiting) return a;
  }
  return Arrival::waiting;
}

}  // namespace vantrel::sandbox
