// Inflating deflate data through ISA-L's igzip as it arrives: a raw deflate stream (RFC 1951),
// as a ZIP member holds it, or gzip members (RFC 1952) one after another.
//
// An Inflater holds the decoder's state (about 90 KiB, allocated once) and never the data: the
// caller gives input a piece at a time and takes the inflated bytes into buffers of its own, so
// memory does not grow with the data. Used by one thread at a time.
//
// What is checked: the deflate blocks; for gzip, each member's header (magic, method 8, no
// reserved flag bits, the header CRC when it carries one) and trailer (CRC-32 and length modulo
// 2^32). When a gzip member ends with input left over, the next bytes must begin another member.
// Whether the data ended where it may is the caller's question (at_end), once its input is done.
//
// The decoder takes every stream zlib takes, to the same bytes, and refuses nearly every one zlib
// refuses, but not all: it accepts a block whose Huffman codes (code lengths, literals and
// lengths, or distances) leave part of their code space unused, as long as the data never
// reaches that part, where zlib refuses the block outright. No zlib-made stream has one. Its
// reasons are its own, coarser than zlib's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace vantrel::compress {

enum class Format {
  deflate,  // one raw deflate stream; bytes after its final block are not read
  gzip,     // gzip members one after another; no input at all is no members
};

// Damaged data; what() names the damage.
class InflateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Inflater {
 public:
  explicit Inflater(Format format);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Whether the last inflate() came back empty for want of input (and a deflate stream has not
  // ended): the time to give the next piece. True before the first piece.
  [[nodiscard]] bool needs_input() const;
  // The next piece of input, held (not copied) until needs_input() is true again.
  // REQUIRES: needs_input().
  void give(std::string_view input);
  // Inflates up to `n` bytes into `out` and returns how many; 0 when it needs input or the
  // deflate stream has ended. Bytes inflated but not yet returned are held back while the
  // input lasts, so call it until it returns 0. Throws InflateError for damaged data, returning
  // none of the bytes of that call; the Inflater is not used after that.
  [[nodiscard]] std::size_t inflate(char* out, std::size_t n);
  // Whether the data taken in so far ends where it may: after the final block (deflate), or
  // before any member or right after a member's trailer (gzip).
  [[nodiscard]] bool at_end() const;
  // The bytes inflated so far, and (deflate only) their CRC-32.
  [[nodiscard]] std::uint64_t total_out() const;
  [[nodiscard]] std::uint32_t crc32() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel::compress
