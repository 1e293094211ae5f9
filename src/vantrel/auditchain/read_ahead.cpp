/*
 * Runs a byte source on its own thread and hands its output to read() through a bounded queue of
 * chunks. run() fills ready_, read() drains the front chunk and gives it back through spare_, and
 * one condition variable wakes both sides.
 */
#include "vantrel/auditchain/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantrel::auditchain {

ReadAhead::ReadAhead(Source source) : source_(std::move(source)) {
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so run() cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ReadAhead::run() {
  try {
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lock(mu_);
        // Only this thread adds chunks, so the room seen here is still there after the lock is
        // dropped for the source call.
        cv_.wait(lock, [this] { return stop_ || ready_.size() < DEPTH; });
        if (stop_) return;
        if (!spare_.empty()) {
          chunk = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      chunk.resize(CHUNK);
      std::size_t got = source_(chunk.data(), chunk.size());
      chunk.resize(got);
      std::lock_guard lock(mu_);
      if (got == 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      ready_.push_back(std::move(chunk));
      cv_.notify_all();
    }
  } catch (...) {
    std::lock_guard lock(mu_);
    error_ = std::current_exception();
    ended_ = true;
    cv_.notify_all();
  }
}

std::size_t ReadAhead::read(char* buf, std::size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !ready_.empty() || ended_; });
  if (ready_.empty()) {
    if (error_) std::rethrow_exception(error_);
    return 0;
  }
  std::string& front = ready_.front();
  // The copy is made outside the lock: only this thread takes from the front.
  const std::size_t take = std::min(n, front.size() - front_taken_);
  // Appending to a deque leaves references to its elements valid, so run() may push while this
  // pointer is in use.
  const char* from = front.data() + front_taken_;
  lock.unlock();
  std::memcpy(buf, from, take);
  lock.lock();
  front_taken_ += take;
  if (front_taken_ == front.size()) {
    spare_.push_back(std::move(front));
    ready_.pop_front();
    front_taken_ = 0;
    cv_.notify_all();
  }
  return take;
}

}  // namespace vantrel::auditchain
