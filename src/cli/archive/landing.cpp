/*
 * Shares the written size and two end flags between threads under one mutex.
 */
#include "cli/archive/landing.h"

namespace vantrel::cli::archive {

void Landing::landed(std::uint64_t size) {
  std::lock_guard lock(mutex_);
  size_ = size;
  changed_.notify_all();
}

void Landing::complete() {
  std::lock_guard lock(mutex_);
  complete_ = true;
  changed_.notify_all();
}

void Landing::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

std::uint64_t Landing::beyond(std::uint64_t pos) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cancelled_ || complete_ || size_ > pos; });
  // Tested first, so cancelling wins even over unread bytes.
  if (cancelled_) throw Cancelled();
  // With size_ 100, pos 60 gives 40; pos 100 gives 0 once complete.
  return size_ > pos ? size_ - pos : 0;
}

}  // namespace vantrel::cli::archive
