/*
 * Cancels a worker and cuts its waits short.
 */
#include "tui/worker.h"

namespace vantrel::tui {

void Worker::cancel() {
  {
    // Without the lock, a waiter could miss the wakeup.
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

bool Worker::wait_for(Duration d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return cancelled_.load(); });
}

}  // namespace vantrel::tui
