// Archive segments: the sealed, compressed form in which audit rows leave the live table.
//
// A segment file is one gzip member (RFC 1952) of ASCII text, every line ending in a line feed:
//   line 1     the header, canonical JSON: {count, created_at, first_hash, first_id,
//              first_prev_hash, format: "vantrel-audit-segment", last_hash, last_id, version: 1}
//   line 2...  one row per line, canonical chain_row form
// The gzip member is deflated at level 9 with modification time 0, no file name, extra-flags
// byte 2 and operating-system byte 255, so its bytes depend only on the rows and created_at and
// the archive store's content address of a segment is stable.
//
// A segment seal is one entry of the manifest's archive.segments: usable when first_id and
// last_id are integers (not booleans) and digest (hex SHA-256 of the file) is text; it may also
// carry first_prev_hash, last_hash, count, intact, key_id and sig (over the seal without sig).
//
// Unpacking goes through ISA-L's inflate (compress/inflate.h). Data it cannot unpack to its end
// is unpacked again from its start by zlib, whose verdict and reason stand: a damaged segment
// fails with zlib's reason ("gzip: invalid distance too far back"), text zlib can unpack is the
// text. A stream passes over what it has already returned before zlib goes on.
//
// Functions are pure and thread-safe except that check_segments updates the checker it is given.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/auditchain/chain_check.h"
#include "vantrel/json/value.h"

namespace vantrel::auditchain {

// Why a segment cannot be read; what() is the reason.
class SegmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WrittenSegment {
  std::string bytes;
  json::Value header;
};

struct SegmentContent {
  json::Value header;
  json::Array rows;
};

// The segment file for `rows` (non-empty, chain order, ids readable) and its header.
// Throws std::invalid_argument for no rows, UnreadableId for an unreadable id, and
// std::length_error when the text is longer than one gzip member takes (MAX_GZIP_TEXT).
[[nodiscard]] WrittenSegment write_segment(const json::Array& rows, const json::Value& created_at);

// The longest text gzip_member takes: what one zlib call can be given.
inline constexpr std::size_t MAX_GZIP_TEXT = 0xffffffffu;

// `text` as one gzip member in the segment form above. Throws std::length_error for a text over
// MAX_GZIP_TEXT bytes, before reading any of it.
[[nodiscard]] std::string gzip_member(std::string_view text);

// The header and rows of a segment file. With a `limit`, unpacking more than `limit` bytes
// fails. Throws SegmentError (its reason: "it unpacks to more than {limit} bytes", "empty
// archive segment", "not a Vantrel audit archive segment", or the decoder's or parser's).
[[nodiscard]] SegmentContent read_segment(std::string_view data,
                                          std::optional<std::size_t> limit = std::nullopt);

// The unpacked text of gzip data (concatenated members allowed), at most `limit` bytes.
// Throws SegmentError.
[[nodiscard]] std::string gunzip(std::string_view data, std::optional<std::size_t> limit);

// Unpacks gzip data (concatenated members allowed) as it is read, at most `limit` bytes.
// Used by one thread at a time.
class GunzipStream {
 public:
  // Reads up to `n` bytes of gzip data into `buf`; 0 at the end. May throw.
  using Source = std::function<std::size_t(char* buf, std::size_t n)>;
  // The same gzip data again from its start, for zlib to unpack when ISA-L cannot. Called at
  // most once, on the thread that reads the stream. May throw.
  using Reopen = std::function<Source()>;
  GunzipStream(Source source, std::optional<std::size_t> limit, Reopen reopen);
  ~GunzipStream();
  GunzipStream(const GunzipStream&) = delete;
  GunzipStream& operator=(const GunzipStream&) = delete;
  // Up to `n` bytes of unpacked text; 0 at the end. Throws SegmentError as gunzip() does.
  std::size_t read(char* buf, std::size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits unpacked segment text into its parsed header and the text after line 1. Checks the
// text is ASCII and the header is a segment header. Throws SegmentError.
[[nodiscard]] json::Value segment_header(std::string_view text, std::string_view& rest);

// The offset of the first byte above 0x7f, or npos when the text is ASCII.
[[nodiscard]] std::size_t first_non_ascii(std::string_view text);

// Whether a seal is usable (see above).
[[nodiscard]] bool usable_seal(const json::Value& seal);

// Checks the archive index: over the usable seals in ascending first_id order (ties keep their
// order), each seal's signature, its intact flag, and that it continues the one before it
// (the first from GENESIS). Findings go to `check`.
void check_segments(ChainCheck& check, const std::vector<json::Value>& seals);

// "536,870,912": a count with comma thousands separators.
[[nodiscard]] std::string with_thousands(std::size_t n);

}  // namespace vantrel::auditchain
