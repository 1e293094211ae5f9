#include "vantrel/auditchain/row_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "vantrel/json/json.h"

namespace vantrel::auditchain {

namespace {

constexpr std::size_t BLOCK_BYTES = 256 * 1024;
// Also caps the results a block holds when its lines are short.
constexpr std::size_t BLOCK_LINES = 4096;
// What a block costs while in flight is its text and, until delivered, its parsed rows, reckoned
// at TREE_FACTOR bytes per byte of text (what a tree of small values takes). The reader waits
// while the blocks in flight would cost more than BUDGET together.
constexpr std::size_t TREE_FACTOR = 24;
constexpr std::size_t BUDGET = 96u << 20;
// A line longer than this travels in a block of its own, with nothing else in flight, so at
// most one such line is parsed at a time.
constexpr std::size_t LARGE_LINE = 1u << 20;
// A line whose tree would take more than this is not parsed (it arrives as not_row, as one over
// max_line does). No row the instance writes comes near it; a crafted one could take 25 times
// its text.
constexpr std::size_t MAX_TREE = 128u << 20;
// Bytes of tree per JSON value: a Value, and for a member its key, in the vectors that hold them.
constexpr std::size_t NODE_BYTES = 48;

// Bytes whose storage is not cleared when it grows, so the reader fills it straight from the
// source; a delivered block's storage goes back to the pipeline for the next one.
class Buffer {
 public:
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_.get(), size_}; }
  // REQUIRES: n <= capacity().
  void set_size(std::size_t n) { size_ = n; }
  // Room for `n` more bytes past size(), the contents kept.
  void make_room(std::size_t n) {
    if (capacity_ - size_ >= n) return;
    const std::size_t want = std::max(size_ + n, capacity_ * 2);
    auto bigger = std::make_unique_for_overwrite<char[]>(want);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = want;
  }
  void append(std::string_view bytes) {
    make_room(bytes.size());
    if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// What the reader asks of the source at a time, and the storage a pooled buffer has: a read
// plus the start of a line carried over from the one before.
constexpr std::size_t POOLED_BYTES = 2 * BLOCK_BYTES;

struct Block {
  Buffer text;
  std::size_t first_line = 1;
  // A raw block carries bytes of a line too long to hold; no line starts in it.
  bool raw = false;
  // For a raw block: the number of the overlong line it ends.
  std::optional<std::size_t> ends_overlong;
  std::vector<StreamedLine> results;
  std::size_t cost = 0;  // counted against BUDGET while in flight
  bool done = false;
  std::exception_ptr error;
};

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// An upper reckoning of the bytes the parsed tree of a line takes: its values (one per comma,
// colon or opening bracket outside strings, plus one) and its text. Blanks between the values
// build nothing, so they are not counted: a row padded with blanks costs what the row costs.
std::size_t tree_bytes(std::string_view line) {
  std::size_t values = 1;
  std::size_t blanks = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == ':' || c == '[' || c == '{') {
      ++values;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++blanks;
    }
  }
  return values * NODE_BYTES + (line.size() - blanks);
}

bool too_costly(std::string_view line) {
  return line.size() > LARGE_LINE && tree_bytes(line) > MAX_TREE;
}

// REQUIRES: the line is not blank (or blank lines are parsed).
StreamedLine classify(std::string_view line, std::size_t number, std::size_t max_line,
                      std::string& scratch) {
  StreamedLine out;
  out.number = number;
  if (line.size() > max_line || too_costly(line)) return out;
  json::Value value;
  try {
    value = json::parse(line);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    out.kind = StreamedLine::Kind::not_json;
    out.error = e.what();
    return out;
  }
  out.row = prepare_row(std::move(value), scratch);
  out.kind = out.row ? StreamedLine::Kind::row : StreamedLine::Kind::not_row;
  return out;
}

void parse_block(Block& block, std::size_t max_line, BlankLines blanks) {
  std::string scratch;
  std::string_view text = block.text.view();
  std::size_t number = block.first_line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, stop - start);
    bool skipped = blanks == BlankLines::skipped ? blank(line) : line.empty();
    if (!skipped) block.results.push_back(classify(line, number, max_line, scratch));
    ++number;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// In flight: a block for each worker and two parsed ones ready for the caller. When the caller
// is the slower side, more would only hold parsed rows waiting for it.
class Pipeline {
 public:
  Pipeline(const RowStreamCallbacks& cb, std::size_t max_line, std::size_t workers,
           BlankLines blanks)
      : cb_(cb), max_line_(max_line), max_in_flight_(workers + 2), blanks_(blanks) {
    try {
      reader_ = std::thread([this] { read_all(); });
      for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop_threads();
      throw;
    }
  }
  ~Pipeline() { stop_threads(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Delivers every block in order; rethrows a reader or worker failure.
  void consume() {
    for (;;) {
      std::unique_ptr<Block> block;
      {
        std::unique_lock lock(mu_);
        cv_done_.wait(lock, [this] {
          return (!order_.empty() && order_.front()->done) || (order_.empty() && reader_done_);
        });
        if (order_.empty()) {
          if (reader_error_) std::rethrow_exception(reader_error_);
          return;
        }
        block = std::move(order_.front());
        order_.pop_front();
      }
      if (block->error) std::rethrow_exception(block->error);
      cb_.on_bytes(block->text.view());
      for (StreamedLine& line : block->results) cb_.on_line(std::move(line));
      if (block->ends_overlong) {
        StreamedLine line;
        line.number = *block->ends_overlong;
        line.kind = StreamedLine::Kind::not_row;
        cb_.on_line(std::move(line));
      }
      // Its memory is released only now, and only then does its cost leave the budget.
      std::size_t cost = block->cost;
      Buffer text = std::move(block->text);
      block.reset();
      {
        std::lock_guard lock(mu_);
        in_flight_cost_ -= cost;
        if (text.capacity() == POOLED_BYTES && spare_.size() < max_in_flight_) {
          spare_.push_back(std::move(text));
        }
      }
      cv_space_.notify_one();
    }
  }

 private:
  void stop_threads() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_space_.notify_all();
    cv_todo_.notify_all();
    cv_done_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  // False when the stream was stopped. A block is let in while the count and the cost in flight
  // allow it, and always when nothing is in flight (delivered blocks included).
  bool push(std::unique_ptr<Block> block) {
    std::unique_lock lock(mu_);
    const std::size_t cost = block->cost;
    cv_space_.wait(lock, [&] {
      return stop_ || in_flight_cost_ == 0 ||
             (order_.size() < max_in_flight_ && in_flight_cost_ + cost <= BUDGET);
    });
    if (stop_) return false;
    in_flight_cost_ += cost;
    Block* b = block.get();
    if (b->raw) {
      b->done = true;
    } else {
      todo_.push_back(b);
      cv_todo_.notify_one();
    }
    order_.push_back(std::move(block));
    cv_done_.notify_all();
    return true;
  }

  // An empty buffer, from the spares when there is one.
  Buffer take_buffer() {
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        Buffer b = std::move(spare_.back());
        spare_.pop_back();
        b.set_size(0);
        return b;
      }
    }
    Buffer b;
    b.make_room(POOLED_BYTES);
    return b;
  }

  // Pushes whole lines as blocks of at most BLOCK_LINES lines; a line over LARGE_LINE goes in
  // a block of its own, which costs the whole budget.
  bool push_lines(Buffer text, std::size_t& next_line) {
    const std::string_view all = text.view();
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = start, lines = 0;
      bool large = false;
      while (end < all.size() && lines < BLOCK_LINES) {
        const void* nl = std::memchr(all.data() + end, '\n', all.size() - end);
        std::size_t next =
            nl == nullptr ? all.size() : static_cast<const char*>(nl) - all.data() + 1;
        if (next - end > LARGE_LINE) {
          // Ends the block before it, or is the block alone.
          if (lines > 0) break;
          large = true;
          end = next;
          lines = 1;
          break;
        }
        end = next;
        ++lines;
      }
      auto block = std::make_unique<Block>();
      block->first_line = next_line;
      next_line += lines;
      if (start == 0 && end == all.size()) {
        block->text = std::move(text);
      } else {
        block->text = take_buffer();
        block->text.append(all.substr(start, end - start));
      }
      block->cost = large ? BUDGET : (end - start) * TREE_FACTOR;
      if (!push(std::move(block))) return false;
      start = end;
    }
    return true;
  }

  bool push_raw(Buffer text, std::optional<std::size_t> ends) {
    auto block = std::make_unique<Block>();
    block->raw = true;
    block->text = std::move(text);
    block->cost = block->text.size();
    block->ends_overlong = ends;
    return push(std::move(block));
  }

  void read_all() {
    try {
      read_loop();
    } catch (...) {
      std::lock_guard lock(mu_);
      reader_error_ = std::current_exception();
    }
    {
      std::lock_guard lock(mu_);
      reader_done_ = true;
    }
    cv_todo_.notify_all();
    cv_done_.notify_all();
  }

  // Reads into the buffer that holds the start of the line carried over, so bytes are copied
  // only when a line spans two reads.
  void read_loop() {
    Buffer text = take_buffer();
    std::size_t next_line = 1;
    bool overlong = false;
    for (;;) {
      std::size_t fresh = text.size();
      text.make_room(BLOCK_BYTES);
      std::size_t n = cb_.read(text.data() + fresh, BLOCK_BYTES);
      if (n == 0) break;
      text.set_size(fresh + n);
      if (overlong) {
        // Nothing is carried while an overlong line goes by: the buffer holds only this read.
        std::size_t nl = text.view().find('\n');
        if (nl == std::string_view::npos) {
          if (!push_raw(std::move(text), std::nullopt)) return;
          text = take_buffer();
          continue;
        }
        Buffer rest = take_buffer();
        rest.append(text.view().substr(nl + 1));
        text.set_size(nl + 1);
        if (!push_raw(std::move(text), next_line++)) return;
        text = std::move(rest);
        overlong = false;
        fresh = 0;
      }
      std::size_t last = text.view().substr(fresh).rfind('\n');
      if (last != std::string_view::npos) {
        std::size_t cut = fresh + last + 1;
        Buffer rest = take_buffer();
        rest.append(text.view().substr(cut));
        text.set_size(cut);
        if (!push_lines(std::move(text), next_line)) return;
        text = std::move(rest);
      } else if (text.size() > max_line_) {
        // One line longer than anything held: pass its bytes on without keeping them.
        if (!push_raw(std::move(text), std::nullopt)) return;
        text = take_buffer();
        overlong = true;
      }
    }
    if (overlong) {
      push_raw(Buffer(), next_line);
    } else if (text.size() > 0) {
      push_lines(std::move(text), next_line);
    }
  }

  void work() {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock lock(mu_);
        cv_todo_.wait(lock, [this] { return stop_ || !todo_.empty() || reader_done_; });
        if (stop_ || todo_.empty()) return;
        block = todo_.front();
        todo_.pop_front();
      }
      try {
        parse_block(*block, max_line_, blanks_);
      } catch (...) {
        block->error = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        block->done = true;
      }
      cv_done_.notify_all();
    }
  }

  const RowStreamCallbacks& cb_;
  const std::size_t max_line_;
  const std::size_t max_in_flight_;
  const BlankLines blanks_;
  std::size_t in_flight_cost_ = 0;  // guarded by mu_
  std::mutex mu_;
  std::condition_variable cv_space_;  // the reader waits for room
  std::condition_variable cv_todo_;   // workers wait for blocks
  std::condition_variable cv_done_;   // the consumer waits for the next block in order
  std::deque<std::unique_ptr<Block>> order_;
  std::deque<Block*> todo_;
  std::vector<Buffer> spare_;  // delivered blocks' storage, for the reader to fill again
  bool reader_done_ = false;
  bool stop_ = false;
  std::exception_ptr reader_error_;
  std::thread reader_;
  std::vector<std::thread> workers_;
};

std::size_t default_workers() {
  std::size_t hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw > 2 ? hw - 2 : 1, 1, 6);
}

}  // namespace

void stream_rows(const RowStreamCallbacks& callbacks, std::size_t max_line, std::size_t workers,
                 BlankLines blanks) {
  Pipeline pipeline(callbacks, max_line, workers == 0 ? default_workers() : workers, blanks);
  pipeline.consume();
}

}  // namespace vantrel::auditchain
