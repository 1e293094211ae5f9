// Streams JSON Lines of audit rows through parsing and hashing on worker threads, and hands
// the results back in line order, so a bundle check is bound by inflating and hashing rather
// than by parsing.
//
// One reader thread pulls bytes from the source and cuts them into blocks of whole lines;
// worker threads parse each line and hash its row (prepare_row); the calling thread receives
// every byte (for a running digest) and every line that is not blank, in order. Blocks are cut
// at a fixed size and a fixed number of lines, and at most a fixed number are in flight within
// a byte budget on their text and parsed rows, so memory does not grow with the length of the
// stream nor with the length of its lines. A line of more than a megabyte is parsed alone, with
// nothing else in flight. A line longer than `max_line` bytes is not held: its bytes still pass
// through on_bytes and it arrives as not_row; so does a line whose parsed tree would take more
// than 128 MiB (no audit row comes near it).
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
  // Every line, in order, but the blank ones (see BlankLines).
  std::function<void(StreamedLine&&)> on_line;
};

// Which lines on_line is not given: those of nothing but white space (JSON Lines), or only
// empty ones (archive segments, where a line of blanks is a line that does not parse).
enum class BlankLines { skipped, parsed };

// Runs the stream to its end. `workers` 0 picks a count from the machine.
void stream_rows(const RowStreamCallbacks& callbacks, std::size_t max_line, std::size_t workers = 0,
                 BlankLines blanks = BlankLines::skipped);

}  // namespace vantrel::auditchain
