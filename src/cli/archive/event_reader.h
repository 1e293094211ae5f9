// The events of a decrypted archive, read as its plaintext arrives.
//
// The plaintext is one zstd frame of JSON lines (at most 256 MiB decompressed). The text is cut
// into blocks of whole lines, each parsed and formatted on a thread of its own, and the blocks
// are handed to `on_block` in order on a delivery thread, so the thread that decompresses never
// waits for a write. At most a few blocks are in flight (the hardware's threads, 2 to 8), so
// memory stays a few megabytes whatever the archive's size.
//
// feed() and finish() are called by one thread; `on_block` runs on the delivery thread, one
// block at a time. After the first failure no further block is handed on. The destructor waits
// for the blocks in flight and ends the delivery thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/archive/event_block.h"
#include "vantrel/compress/zstd.h"

namespace vantrel::cli::archive {

class EventReader {
 public:
  using OnBlock = std::function<void(EventBlock&&)>;
  // Events formatted in `form`, handed to `on_block`. Starts the delivery thread.
  EventReader(EventForm form, OnBlock on_block);
  ~EventReader() { stop(); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next bytes of the frame. Throws ZstdError, or the first failure of a block already
  // known (json::ParseError, an exception of `on_block`).
  void feed(std::string_view compressed);
  // Ends the frame and waits for every block. Throws ZstdError or json::ParseError, whichever
  // comes first in the text.
  void finish();

 private:
  static constexpr std::size_t BLOCK = 1u << 20;

  void take(std::string_view text);
  std::string spare();
  void recycle(std::string& buffer);
  void submit(std::string text);
  void deliver();
  void stop();
  void fail_in_order();

  EventForm form_;
  OnBlock on_block_;
  compress::ZstdStream zstd_;
  std::string pending_;
  std::size_t last_break_ = std::string::npos;  // of the last line break in pending_
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::future<EventBlock>> queue_;
  std::vector<std::string> spare_;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::size_t max_in_flight_ = 2;
  std::thread delivery_;
};

}  // namespace vantrel::cli::archive
