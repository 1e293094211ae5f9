// Streams JSON Lines of audit rows through parsing and hashing on worker threads, and hands
// the results back in line order, so a bundle check is bound by inflating and hashing rather
// than by parsing.
//
// One reader thread pulls bytes from the source and cuts them into blocks of whole lines;
// worker threads parse each line and hash its row (prepare_row); the calling thread receives
// every byte (for a running digest) and every line that is not blank, in order. Blocks are cut
// at a fixed size and a fixed number of lines, and at most a fixed number are in flight, so
// memory does not grow with the length of the stream. A line longer than
// `max_line` bytes is not held: its bytes still pass through on_bytes and it arrives as
// not_row.
//
// An exception from the source or a callback stops the stream and is rethrown to the caller
// once every thread has stopped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/auditchain/chain_check.h"

namespace vantrel::auditchain {

struct StreamedLine {
  enum class Kind {
    row,       // an object whose id has a whole-number reading
    not_row,   // JSON that is not an audit row, or a line longer than the limit
    not_json,  // does not parse (error holds the parser's message)
  };
  std::size_t number = 0;  // 1-based, blank lines counted
  Kind kind = Kind::not_row;
  std::optional<PreparedRow> row;
  std::string error;
};

struct RowStreamCallbacks {
  // Reads up to `n` bytes into `buf`; 0 at the end. May throw.
  std::function<std::size_t(char* buf, std::size_t n)> read;
  // Every byte of the stream, in order, in pieces.
  std::function<void(std::string_view)> on_bytes;
  // Every line, in order, but those with nothing but white space.
  std::function<void(StreamedLine&&)> on_line;
};

// Runs the stream to its end. `workers` 0 picks a count from the machine.
void stream_rows(const RowStreamCallbacks& callbacks, std::size_t max_line,
                 std::size_t workers = 0);

}  // namespace vantrel::auditchain
