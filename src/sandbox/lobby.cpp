/*
 * Holds connections between requests on one polling thread and passes each on once its next
 * request head is buffered. park() and stop() change the shared arrivals and stop flag under the
 * mutex, then write the eventfd so that poll() returns. The thread moves arrivals into a list of
 * its own, so it polls and reads sockets without the lock. Each pass takes arrivals, drops overdue
 * connections, polls until the nearest deadline, then reads what is ready. Ownership travels by
 * unique_ptr, so dropping a pointer closes its socket.
 */
#include "sandbox/lobby.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

constexpr std::size_t READ_CHUNK = 16 * 1024;

// Whole seconds print as seconds, the rest as milliseconds: 10000 gives "10 s", 1500 gives "1500
// ms".
std::string duration_text(std::chrono::milliseconds d) {
  const long long ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Best effort: the client may be gone, and a full socket buffer is not waited for.
void refuse_late_head(int fd, std::chrono::milliseconds head) {
  json::Value body = json::Value::object();
  body.member("detail") = "the request head did not arrive within " + duration_text(head);
  const std::string text = json::write_plain(body);
  const std::string answer =
      "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

Connection::~Connection() {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::size_t head_length(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

Arrival read_arrived(Connection& c, std::size_t max_head) {
  for (;;) {
    const std::size_t before = c.buffered.size();
    c.buffered.resize(before + READ_CHUNK);
    const ssize_t n = ::recv(c.fd, c.buffered.data() + before, READ_CHUNK, MSG_DONTWAIT);
    // Cuts the string back to what arrived; a failed recv returns -1, which counts as 0 and
    // restores the old length.
    c.buffered.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) return Arrival::closed;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Arrival::waiting : Arrival::closed;
    }
    // Only the new bytes and the three before them can complete the blank line.
    const std::size_t from = before < 3 ? 0 : before - 3;
    // With 100 bytes before this read the search starts at 97, which finds a blank line whose last
    // byte arrived first in this read.
    if (std::string_view(c.buffered).find("\r\n\r\n", from) != std::string_view::npos ||
        c.buffered.size() >= max_head)
      return Arrival::head;
  }
}

Lobby::Lobby(LobbyLimits limits, Ready ready) : limits_(limits), ready_(std::move(ready)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  try {
    // The thread starts last because run() uses wake_ at once. If it cannot start, the destructor
    // will not run, so the descriptor is closed here.
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    ::close(wake_);
    throw;
  }
}

Lobby::~Lobby() {
  stop();
  ::close(wake_);
}

void Lobby::park(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopping_) return;  // `c` closes here
    arrivals_.push_back(std::move(c));
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void Lobby::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  // After a first stop() the thread is no longer joinable, so the destructor can call stop()
  // again. The `ready` callback must not call it: the thread would join itself.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(mu_);
  arrivals_.clear();
}

void Lobby::run() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stopping_) break;
      for (auto& c : arrivals_) waiting.push_back(std::move(c));
      arrivals_.clear();
    }
    // A connection past its time leaves; the nearest deadline bounds the wait.
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::hours(1);
    for (auto& c : waiting) {
      const bool started = !c->buffered.empty();
      const Clock::time_point due =
          c->idle_since + (started ? limits_.head : std::min(limits_.idle, limits_.head));
      if (due > now) {
        next = std::min(next, due);
        continue;
      }
      if (started) refuse_late_head(c->fd, limits_.head);
      c.reset();
    }
    std::erase(waiting, nullptr);

    fds.assign(1, pollfd{wake_, POLLIN, 0});
    for (const auto& c : waiting) fds.push_back(pollfd{c->fd, POLLIN, 0});
    // Rounded up, since 0.4 ms cut to 0 would make poll() return at once, over and over, until the
    // deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    // A failed poll (EINTR, ENOMEM) reports nothing ready and is tried again.
    (void)::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_, &count, sizeof count);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // fds[0] is the eventfd, so fds[i] belongs to waiting[i - 1]. Finished entries become null
      // and are erased after the loop, which keeps the two lists aligned.
      std::unique_ptr<Connection>& c = waiting[i - 1];
      switch (read_arrived(*c, limits_.max_head)) {
        case Arrival::waiting:
          break;
        case Arrival::head:
          ready_(std::move(c));
          break;
        case Arrival::closed:
          c.reset();
          break;
      }
    }
    std::erase(waiting, nullptr);
  }
}

}  // namespace vantrel::sandbox
