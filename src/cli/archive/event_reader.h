// The events of a decrypted archive, read as its plaintext arrives.
//
// The plaintext is one zstd frame of JSON lines (at most 256 MiB decompressed). The text is cut
// into blocks of whole lines, parsed and formatted by a few worker threads (the hardware's
// threads, 2 to 8), and the blocks are handed to `on_block` in order on a delivery thread, so
// the thread that decompresses never waits for a write. At most as many blocks as workers are
// in flight, so memory stays a few megabytes whatever the archive's size.
//
// feed() and finish() are called by one thread; `on_block` runs on the delivery thread, one
// block at a time. After the first failure no further block is handed on. The destructor waits
// for the blocks in flight and ends the delivery and worker threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <span>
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
  static constexpr std::size_t BUFFER = BLOCK + BLOCK / 4;
  static constexpr std::size_t MIN_ROOM = 128u << 10;  // the most of one zstd block

  std::span<char> room();
  void take(std::string_view text);
  std::string spare();
  void recycle(std::string& buffer);
  void submit(std::string text);
  void deliver();
  void work();
  void stop();
  void fail_in_order();

  EventForm form_;
  OnBlock on_block_;
  compress::ZstdStream zstd_;
  std::string pending_;  // the text not yet cut into blocks, its first used_ bytes, then room
  std::size_t used_ = 0;
  std::size_t last_break_ = std::string::npos;  // of the last line break in the text
  std::mutex mutex_;
  std::condition_variable changed_;            // for the deliverer and the decompressing thread
  std::condition_variable work_;               // for the workers
  std::deque<std::future<EventBlock>> queue_;  // in flight, in order
  std::deque<std::packaged_task<EventBlock()>> jobs_;  // of those, the blocks not yet begun
  std::vector<std::string> spare_;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::size_t max_in_flight_ = 2;
  std::thread delivery_;
  std::vector<std::thread> workers_;
};

}  // namespace vantrel::cli::archive
