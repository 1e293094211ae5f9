// Reads a byte source on a thread of its own, a few chunks ahead of the one who takes the
// bytes, so that producing them (inflating a ZIP member) overlaps with using them (unpacking
// the gzip text inside it, or hashing the text and cutting it into lines).
//
// The source is called only on the read-ahead thread, from construction until it returns 0,
// fails, or the ReadAhead goes. read() is called by one thread at a time. Memory is bounded by
// DEPTH chunks of CHUNK bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::auditchain {

class ReadAhead {
 public:
  // Reads up to `n` bytes into `buf`; 0 at the end. May throw.
  using Source = std::function<std::size_t(char* buf, std::size_t n)>;
  static constexpr std::size_t CHUNK = 256 * 1024;
  static constexpr std::size_t DEPTH = 4;

  // Starts reading. `source` must outlive the ReadAhead.
  explicit ReadAhead(Source source);
  // Stops the thread (a read in progress is finished first) and joins it.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Up to `n` bytes, in source order; 0 at the end. A failure of the source is rethrown here
  // once the bytes read before it have been taken.
  std::size_t read(char* buf, std::size_t n);

 private:
  void run();

  Source source_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> ready_;   // guarded by mu_
  std::vector<std::string> spare_;  // guarded by mu_: taken chunks, for reuse
  std::size_t front_taken_ = 0;     // bytes of ready_.front() already read
  bool ended_ = false;              // guarded by mu_: the source is done or failed
  bool stop_ = false;               // guarded by mu_
  std::exception_ptr error_;        // guarded by mu_
  std::thread thread_;
};

}  // namespace vantrel::auditchain
