// A worker: one thread running a body of the app's, in a named group. Cancelling is cooperative:
// it sets the flag, which the body checks (cancelled()) and which ends its waits (wait_for()).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tui/clock.h"

namespace vantrel::tui {

// Whether starting a worker cancels the running workers of its group.
enum class Exclusive : uint8_t { no, yes };

class Worker {
 public:
  explicit Worker(std::string group) : group_(std::move(group)) {}
  const std::string& group() const { return group_; }
  bool cancelled() const { return cancelled_.load(); }
  // Sets the cancel flag and wakes wait_for(). Any thread.
  void cancel();
  // Waits d of real time; returns false at once when cancelled (before or during the wait).
  bool wait_for(Duration d);
  bool finished() const { return finished_.load(); }

 private:
  friend class App;
  std::string group_;
  std::atomic<bool> cancelled_{false}, finished_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace vantrel::tui
