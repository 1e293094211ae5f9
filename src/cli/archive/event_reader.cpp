#include "cli/archive/event_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantrel::cli::archive {

namespace {

// The decompressed archive of one meeting is refused beyond this size.
constexpr std::size_t MAX_EVENTS_SIZE = 256u << 20;

}  // namespace

EventReader::EventReader(EventForm form, OnBlock on_block)
    : form_(form),
      on_block_(std::move(on_block)),
      zstd_(
          MAX_EVENTS_SIZE, [this] { return room(); },
          [this](std::string_view text) { take(text); }) {
  unsigned hw = std::thread::hardware_concurrency();
  max_in_flight_ = std::clamp<std::size_t>(hw, 2, 8);
  pending_.resize(BUFFER);
  delivery_ = std::thread([this] { deliver(); });
  for (std::size_t i = 0; i < max_in_flight_; ++i) workers_.emplace_back([this] { work(); });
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
  pending_.resize(used_);
  submit(std::move(pending_));
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

// The space after the pending text, where the text is decompressed to; a line longer than the
// buffer doubles it.
std::span<char> EventReader::room() {
  if (pending_.size() - used_ < MIN_ROOM) {
    pending_.resize(std::max(pending_.size() * 2, used_ + MIN_ROOM));
  }
  return {pending_.data() + used_, pending_.size() - used_};
}

// `text` has just been decompressed into room().
void EventReader::take(std::string_view text) {
  // Only the new text is searched, so a line of any length costs time in proportion to it.
  if (std::size_t nl = text.rfind('\n'); nl != std::string_view::npos) last_break_ = used_ + nl;
  used_ += text.size();
  if (used_ < BLOCK) return;
  if (last_break_ == std::string::npos) return;  // one long line: it grows until it ends
  const std::size_t cut = last_break_ + 1;
  std::string rest = spare();
  rest.resize(std::max(BUFFER, used_ - cut + MIN_ROOM));
  std::memcpy(rest.data(), pending_.data() + cut, used_ - cut);
  pending_.resize(cut);
  submit(std::move(pending_));
  pending_ = std::move(rest);
  used_ -= cut;
  last_break_ = std::string::npos;  // the rest is after the last line break
}

// A buffer for a block's text or its formatted events (the indented form runs a quarter longer
// than the text, so a buffer is made with room for that). Buffers go round between the threads
// instead of being given back to the allocator, which would hand out fresh pages (each a fault)
// for every block.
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
  buffer.reserve(2 * BLOCK);
  return buffer;
}

// Kept at its size: a buffer sized up again for text is then not filled with zeros first.
void EventReader::recycle(std::string& buffer) {
  if (buffer.capacity() < BLOCK) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() < 2 * max_in_flight_ + 2) spare_.push_back(std::move(buffer));
}

void EventReader::submit(std::string text) {
  if (text.empty()) return;
  // Events that are only checked, or kept as values, are not written into a buffer.
  const bool writes = form_ == EventForm::line || form_ == EventForm::item;
  std::string out = writes ? spare() : std::string();
  out.clear();
  std::packaged_task<EventBlock()> job(
      [text = std::move(text), out = std::move(out), form = form_]() mutable {
        return format_lines(std::move(text), std::move(out), form);
      });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < max_in_flight_ || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  queue_.push_back(job.get_future());
  jobs_.push_back(std::move(job));
  changed_.notify_all();
  work_.notify_one();
}

// A worker: the blocks submitted, one at a time, until the reader stops and none is left.
void EventReader::work() {
  for (;;) {
    std::packaged_task<EventBlock()> job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return !jobs_.empty() || closed_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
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
    work_.notify_all();
  }
  if (delivery_.joinable()) delivery_.join();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

// A line that does not parse comes before a later failure in the text.
void EventReader::fail_in_order() {
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace vantrel::cli::archive
