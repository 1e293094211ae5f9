#include "cli/archive/event_reader.h"

#include <algorithm>
#include <utility>

namespace vantrel::cli::archive {

namespace {

// The decompressed archive of one meeting is refused beyond this size.
constexpr std::size_t MAX_EVENTS_SIZE = 256u << 20;

}  // namespace

EventReader::EventReader(EventForm form, OnBlock on_block)
    : form_(form),
      on_block_(std::move(on_block)),
      zstd_(MAX_EVENTS_SIZE, [this](std::string_view text) { take(text); }) {
  unsigned hw = std::thread::hardware_concurrency();
  max_in_flight_ = std::clamp<std::size_t>(hw, 2, 8);
  pending_.reserve(BLOCK + BLOCK / 4);
  delivery_ = std::thread([this] { deliver(); });
}

void EventReader::feed(std::string_view compressed) {
  try {
    zstd_.feed(compressed);
  } catch (const compress::ZstdError&) {
    fail_in_order();
    throw;
  }
}

void EventReader::finish() {
  try {
    zstd_.finish();
  } catch (const compress::ZstdError&) {
    fail_in_order();
    throw;
  }
  submit(std::move(pending_));
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

void EventReader::take(std::string_view text) {
  // Only the new text is searched, so a line of any length costs time in proportion to it.
  if (std::size_t nl = text.rfind('\n'); nl != std::string_view::npos) {
    last_break_ = pending_.size() + nl;
  }
  pending_.append(text);
  if (pending_.size() < BLOCK) return;
  if (last_break_ == std::string::npos) return;  // one long line: it grows until it ends
  std::string rest = spare();
  rest.assign(pending_, last_break_ + 1);
  pending_.resize(last_break_ + 1);
  submit(std::move(pending_));
  pending_ = std::move(rest);
  last_break_ = std::string::npos;  // the rest is after the last line break
}

// A buffer for a block. Buffers go round between the threads instead of being given back to
// the allocator, which would hand out fresh pages (each a fault) for every block.
std::string EventReader::spare() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      std::string buffer = std::move(spare_.back());
      spare_.pop_back();
      return buffer;
    }
  }
  std::string buffer;
  buffer.reserve(BLOCK + BLOCK / 4);
  return buffer;
}

void EventReader::recycle(std::string& buffer) {
  buffer.clear();
  if (buffer.capacity() < BLOCK) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() < 2 * max_in_flight_ + 2) spare_.push_back(std::move(buffer));
}

void EventReader::submit(std::string text) {
  if (text.empty()) return;
  std::string out = spare();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < max_in_flight_ || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  queue_.push_back(
      std::async(std::launch::async, format_lines, std::move(text), std::move(out), form_));
  changed_.notify_all();
}

// The delivery thread: blocks in order; after a failure the rest are only waited for.
void EventReader::deliver() {
  for (;;) {
    std::future<EventBlock> next;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      if (failure_) continue;
    }
    try {
      EventBlock block = next.get();
      std::string lines = std::move(block.lines);
      on_block_(std::move(block));
      recycle(lines);
      recycle(block.text);
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      changed_.notify_all();
    }
  }
}

void EventReader::stop() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  if (delivery_.joinable()) delivery_.join();
}

// A line that does not parse comes before a later failure in the text.
void EventReader::fail_in_order() {
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace vantrel::cli::archive
