// How much of the kept file has been written while the answer arrives, for a reader of the
// same file on another thread.
//
// The writer's thread reports with landed() and complete(); the reader waits in beyond(). The
// owner cancels a reader it no longer wants, which then throws from its wait. Every call is
// safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantrel::cli::archive {

class Landing {
 public:
  // Thrown to the reader once cancel() was called.
  struct Cancelled {};

  // The file now holds `size` bytes.
  void landed(std::uint64_t size);
  // No more bytes will come.
  void complete();
  // Ends the reader's waits with Cancelled, this one and every later one.
  void cancel();
  // Waits for bytes beyond `pos`; returns how many there are, 0 once the answer is complete and
  // all of it has been read. Throws Cancelled.
  std::uint64_t beyond(std::uint64_t pos);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t size_ = 0;
  bool complete_ = false;
  bool cancelled_ = false;
};

}  // namespace vantrel::cli::archive
