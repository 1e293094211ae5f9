/*
 * Packs audit rows into gzip archive segments, unpacks and parses them, and checks the chain that
 * their seals form. Writing turns a header and the rows into canonical JSON lines, then wraps them
 * by hand as one gzip member. Unpacking, whole or streamed, first uses the faster inflater; when
 * that fails, zlib starts again from the first byte and its verdict stands. A size limit is
 * enforced on both paths by asking for at most one byte beyond it. The seal check works on seal
 * records alone and reports its findings to the ChainCheck it is given.
 */
#include "vantrel/auditchain/segment.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vantrel/auditchain/constants.h"
#include "vantrel/auditchain/read_ahead.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/compress/inflate.h"
#include "vantrel/json/json.h"

namespace vantrel::auditchain {

namespace {

// gzip member header: magic, deflate, no flags, mtime 0, XFL 2 (best compression), OS 255.
constexpr unsigned char GZIP_HEADER[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 0xff};
// 64 KiB: the step by which output strings grow, and the size of ZlibStream's input buffer and of
// fall_back's scratch space.
constexpr std::size_t CHUNK = 1 << 16;
// Gzip data read from a stream's source at a time on the ISA-L path.
constexpr std::size_t SOURCE_CHUNK = ReadAhead::CHUNK;

class Deflater {
 public:
  Deflater() {
    // Negative window bits give bare deflate data with no wrapper, because gzip_member writes the
    // gzip header and trailer itself.
    if (deflateInit2(&z_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflate: cannot initialise");
    }
  }
  ~Deflater() { deflateEnd(&z_); }
  // A copy would hold the same zlib state, and both destructors would free it.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // REQUIRES: in.size() <= MAX_GZIP_TEXT.
  void run(std::string_view in, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    int rc;
    do {
      // Output is appended after what `out` already holds (the gzip header), so each round grows
      // the string by CHUNK and then trims the part deflate left unused.
      std::size_t used = out.size();
      out.resize(used + CHUNK);
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z_.avail_out = CHUNK;
      // Z_FINISH is passed from the first call because the whole input is already there; any
      // result but Z_STREAM_END or an error means the output space ran out, so the loop offers
      // more.
      rc = deflate(&z_, Z_FINISH);
      out.resize(used + CHUNK - z_.avail_out);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    } while (rc != Z_STREAM_END);
  }

 private:
  // Zeroed, so that zlib finds null allocator pointers and uses its default ones.
  z_stream z_{};
};

class ZlibInflater {
 public:
  ZlibInflater() {
    // Adding 16 makes zlib expect a gzip wrapper and check the trailer's CRC and length itself, so
    // a wrong trailer comes back as an error from inflate.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw SegmentError("gzip: cannot initialise");
  }
  ~ZlibInflater() { inflateEnd(&z_); }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
};

// Writes the low 32 bits, least significant byte first, as the gzip trailer wants: 0x12345678
// becomes 78 56 34 12. Higher bits of a 64-bit uLong are dropped.
void append_le32(std::string& out, uLong v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// zlib leaves msg null for some errors, such as running out of memory; the fallback then stands
// alone, so it must carry its own "gzip: " prefix.
std::string zlib_reason(const z_stream& z, const char* fallback) {
  return z.msg != nullptr ? std::string("gzip: ") + z.msg : std::string(fallback);
}

// Names the limit rather than the real size, which is unknown because unpacking stops at the first
// byte too many.
[[noreturn]] void over_limit(std::size_t limit) {
  throw SegmentError("it unpacks to more than " + with_thousands(limit) + " bytes");
}

// Room for the next inflate call: one byte past the limit tells "exactly the limit" from "more
// than the limit".
std::size_t room_within(std::size_t n, std::optional<std::size_t> limit, std::size_t produced) {
  // With a limit of 10 and 10 bytes produced this gives 1: if that byte arrives, the total of 11
  // is over the limit. Callers must stop once produced passes the limit, or the unsigned
  // subtraction would wrap.
  return limit ? std::min(n, *limit + 1 - produced) : n;
}

// The whole text by zlib: what decides whenever ISA-L cannot unpack the data.
std::string zlib_gunzip(std::string_view data, std::optional<std::size_t> limit) {
  std::string out;
  if (data.empty()) return out;
  ZlibInflater inflater;
  z_stream& z = inflater.z();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // avail_in holds 32 bits, so larger input is handed over in slices; `fed` counts the bytes
  // handed over, not those consumed.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  std::size_t fed = z.avail_in;
  const std::size_t cap = limit ? *limit + 1 : SIZE_MAX;
  for (;;) {
    if (z.avail_in == 0 && fed < data.size()) {
      std::size_t n = std::min<std::size_t>(data.size() - fed, UINT32_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    std::size_t used = out.size();
    // At least 1 here, since the limit check below throws as soon as the output reaches cap.
    std::size_t room = std::min<std::size_t>(CHUNK, cap - used);
    out.resize(used + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    out.resize(used + room - z.avail_out);
    if (limit && out.size() > *limit) over_limit(*limit);
    if (rc == Z_STREAM_END) {
      // The text is complete only if the member's end is also the end of the data; anything after
      // it must be a further gzip member, or inflate reports an error.
      if (z.avail_in == 0 && fed == data.size()) return out;
      // Another gzip member follows.
      if (inflateReset(&z) != Z_OK) throw SegmentError("gzip: cannot continue");
      continue;
    }
    // Z_BUF_ERROR only says that this call could make no progress. It means truncated data when no
    // input is left to feed; otherwise the next round goes on with fresh room.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == data.size()) {
      throw SegmentError("the gzip data ends before its end marker");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw SegmentError(zlib_reason(z, "gzip: damaged data"));
  }
}

// The stream by zlib, for when ISA-L cannot unpack it.
class ZlibStream {
 public:
  ZlibStream(GunzipStream::Source source, std::optional<std::size_t> limit)
      : source_(std::move(source)), limit_(limit) {}

  // Returns as soon as it has some bytes, often fewer than n; 0 means the end, so a member that
  // unpacks to nothing must loop on rather than return.
  std::size_t read(char* buf, std::size_t n) {
    z_stream& z = inflater_.z();
    while (!done_ && n > 0) {
      if (!refill()) {
        // No data at all is an empty text; otherwise the data must end where a member ends.
        if (member_ended_ || !any_input_) {
          done_ = true;
          break;
        }
        throw SegmentError("the gzip data ends before its end marker");
      }
      if (member_ended_) {
        // Another gzip member follows.
        if (inflateReset(&z) != Z_OK) throw SegmentError("gzip: cannot continue");
        member_ended_ = false;
      }
      const std::size_t room = std::min<std::size_t>(room_within(n, limit_, produced_), UINT32_MAX);
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = static_cast<uInt>(room);
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t got = room - z.avail_out;
      produced_ += got;
      // Checked before returning, so the byte past the limit may reach buf but is never reported
      // to the caller.
      if (limit_ && produced_ > *limit_) over_limit(*limit_);
      if (rc == Z_STREAM_END) {
        member_ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        throw SegmentError(zlib_reason(z, "gzip: damaged data"));
      }
      if (got > 0) return got;
    }
    return 0;
  }

 private:
  // Gives zlib more input; false at the end of the source.
  bool refill() {
    z_stream& z = inflater_.z();
    // The buffer is refilled only once zlib has used it up, because next_in points into it.
    if (z.avail_in > 0) return true;
    if (source_done_) return false;
    std::size_t n = source_(in_.data(), in_.size());
    if (n == 0) {
      source_done_ = true;
      return false;
    }
    any_input_ = true;
    z.next_in = reinterpret_cast<Bytef*>(in_.data());
    z.avail_in = static_cast<uInt>(n);
    return true;
  }

  GunzipStream::Source source_;
  std::optional<std::size_t> limit_;
  ZlibInflater inflater_;
  std::string in_ = std::string(CHUNK, '\0');
  bool source_done_ = false;
  bool done_ = false;
  bool member_ended_ = false;  // a member ended: another may follow
  bool any_input_ = false;
  std::size_t produced_ = 0;
};

}  // namespace

// A comma goes before a digit when the digits left, itself included, are a multiple of three:
// 1234567 gets them before the 2 and the 5, giving 1,234,567.
std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// REQUIRES: rows in chain order, since the header's first and last values are taken by position.
// The text is the header line followed by one line per row, each ended by a newline.
WrittenSegment write_segment(const json::Array& rows, const json::Value& created_at) {
  if (rows.empty()) throw std::invalid_argument("an archive segment needs at least one row");
  const json::Value& first = rows.front();
  const json::Value& last = rows.back();
  json::Object header;
  header.set("format", SEGMENT_FORMAT);
  header.set("version", 1);
  header.set("count", rows.size());
  header.set("first_id", chain_row(first)["id"]);
  header.set("last_id", chain_row(last)["id"]);
  // check_segments compares a seal's field of this name with the last_hash of the seal before it,
  // which is how one segment is tied to the next.
  header.set("first_prev_hash", first["prev_hash"]);
  header.set("first_hash", first["row_hash"]);
  header.set("last_hash", last["row_hash"]);
  header.set("created_at", created_at);

  std::string text;
  json::append_canonical(text, header);
  text.push_back('\n');
  for (const json::Value& row : rows) {
    json::append_canonical(text, chain_row(row));
    text.push_back('\n');
  }

  WrittenSegment out;
  out.bytes = gzip_member(text);
  out.header = std::move(header);
  return out;
}

std::string gzip_member(std::string_view text) {
  // One deflate call takes the whole text, so its length must fit zlib's 32-bit count.
  if (text.size() > MAX_GZIP_TEXT) {
    throw std::length_error("an archive segment of " + with_thousands(text.size()) +
                            " bytes is more than one gzip member of it can take (" +
                            with_thousands(MAX_GZIP_TEXT) + ")");
  }
  std::string out(reinterpret_cast<const char*>(GZIP_HEADER), sizeof GZIP_HEADER);
  Deflater deflater;
  deflater.run(text, out);
  // The trailer describes the unpacked text: its CRC first, then its length modulo 2^32.
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  append_le32(out, crc);
  append_le32(out, static_cast<uLong>(text.size() & 0xffffffffu));
  return out;
}

std::string gunzip(std::string_view data, std::optional<std::size_t> limit) {
  std::string out;
  if (data.empty()) return out;
  const std::size_t cap = limit ? *limit + 1 : SIZE_MAX;
  // The trailer's size (modulo 2^32) spares the regrowth for an honest single member.
  if (data.size() >= 18) {
    // The last four bytes are the length, low byte first: 10 27 00 00 reads as 10,000. It only
    // sizes the reservation, so a wrong value, as with several members, does not change the
    // result.
    std::size_t hint = 0;
    for (int i = 0; i < 4; ++i) {
      hint |= static_cast<std::size_t>(static_cast<unsigned char>(data[data.size() - 4 + i]))
              << (8 * i);
    }
    // Deflate expands at most about 1032 times, so a larger claim is not believed.
    out.reserve(std::min({hint, cap, data.size() * 1032}));
  }
  try {
    compress::Inflater inflater(compress::Format::gzip);
    inflater.give(data);
    for (;;) {
      const std::size_t used = out.size();
      const std::size_t room = std::min(CHUNK, cap - used);
      out.resize(used + room);
      const std::size_t got = inflater.inflate(out.data() + used, room);
      out.resize(used + got);
      if (limit && out.size() > *limit) over_limit(*limit);
      // The data was given whole, so a call for more input means either a proper end or a
      // truncated member; the latter is left to zlib, which supplies the error.
      if (got == 0 && inflater.needs_input()) {
        if (inflater.at_end()) return out;
        break;
      }
    }
  } catch (const compress::InflateError&) {
  }
  // Starts over from the first byte; what the fast path put in `out` is dropped.
  return zlib_gunzip(data, limit);
}

// State of one stream. Reads go through read_fast until it first fails; from then on `zlib` is set
// and serves the rest.
struct GunzipStream::Impl {
  Source source;
  std::optional<std::size_t> limit;
  Reopen reopen;
  compress::Inflater inflater{compress::Format::gzip};
  std::unique_ptr<char[]> in = std::make_unique_for_overwrite<char[]>(SOURCE_CHUNK);
  bool source_done = false;
  bool done = false;
  std::size_t produced = 0;  // bytes returned
  std::optional<ZlibStream> zlib;

  // The ISA-L path; false when it cannot go on.
  bool read_fast(char* buf, std::size_t n, std::size_t& got) {
    got = 0;
    if (done) return true;
    try {
      for (;;) {
        if (inflater.needs_input()) {
          if (source_done) {
            // Running out of input in mid-member returns false, so zlib gets to judge the data and
            // word the error.
            done = inflater.at_end();
            return done;
          }
          const std::size_t read = source(in.get(), SOURCE_CHUNK);
          if (read == 0) {
            source_done = true;
            continue;
          }
          inflater.give({in.get(), read});
        }
        got = inflater.inflate(buf, room_within(n, limit, produced));
        produced += got;
        if (limit && produced > *limit) over_limit(*limit);
        if (got > 0) return true;
      }
    } catch (const compress::InflateError&) {
      // The failed call added nothing to `produced`, so that still equals the bytes handed out by
      // earlier reads, which is what fall_back skips.
      got = 0;
      return false;
    }
  }

  // zlib unpacks the data from its start and passes over what was returned already.
  void fall_back() {
    // Needs a fresh source from the beginning, as the first one is partly consumed. With 100,000
    // bytes already returned, the loop discards up to 65,536 and then the remainder; the skipped
    // bytes count towards the limit again in the new stream.
    zlib.emplace(reopen(), limit);
    std::vector<char> scratch(CHUNK);
    for (std::size_t left = produced; left > 0;) {
      const std::size_t got = zlib->read(scratch.data(), std::min(left, scratch.size()));
      // Only data changed under the check ends sooner the second time.
      if (got == 0) throw SegmentError("it changed while it was read");
      left -= got;
    }
  }
};

GunzipStream::GunzipStream(Source source, std::optional<std::size_t> limit, Reopen reopen)
    : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(source);
  impl_->limit = limit;
  impl_->reopen = std::move(reopen);
}

GunzipStream::~GunzipStream() = default;

std::size_t GunzipStream::read(char* buf, std::size_t n) {
  Impl& m = *impl_;
  // Answered at once because read_fast loops until it has bytes or the data ends, and with no room
  // it would get none.
  if (n == 0) return 0;
  if (!m.zlib) {
    std::size_t got = 0;
    if (m.read_fast(buf, n, got)) return got;
    m.fall_back();
  }
  return m.zlib->read(buf, n);
}

std::size_t first_non_ascii(std::string_view text) {
  // Whole 64-byte runs are or-ed together word by word (which the compiler vectorises), and
  // only a run with a high bit set is looked at byte by byte.
  constexpr std::size_t RUN = 64;
  constexpr std::uint64_t HIGH = 0x8080808080808080u;
  const char* p = text.data();
  std::size_t i = 0;
  for (; i + RUN <= text.size(); i += RUN) {
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < RUN; w += 8) {
      std::uint64_t word;
      // memcpy allows words at any alignment; byte order does not matter, as only the presence of
      // a high bit is tested.
      std::memcpy(&word, p + i + w, 8);
      any |= word;
    }
    // Leaves i at the start of the run, so the byte loop finds the exact place: for a bad byte at
    // 70, the run at 64 stops and the loop goes from 64 to 70. That loop also covers a tail
    // shorter than 64 bytes.
    if ((any & HIGH) != 0) break;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(p[i]) > 0x7f) return i;
  }
  return std::string_view::npos;
}

// Checks the whole text for ASCII, rows included, before parsing the first line. `rest` is a view
// into `text`, so the caller must keep that storage alive while using it.
json::Value segment_header(std::string_view text, std::string_view& rest) {
  if (std::size_t at = first_non_ascii(text); at != std::string_view::npos) {
    throw SegmentError("byte " + std::to_string(at) + " is not ASCII");
  }
  if (text.empty()) throw SegmentError("empty archive segment");
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  json::Value header;
  try {
    header = json::parse(line);
  } catch (const json::ParseError& e) {
    throw SegmentError(std::string("its header is not JSON: ") + e.what());
  }
  if (!header.is_object()) throw SegmentError("its header is not a JSON object");
  if (header["format"] != json::Value(SEGMENT_FORMAT)) {
    throw SegmentError("not a Vantrel audit archive segment");
  }
  return header;
}

SegmentContent read_segment(std::string_view data, std::optional<std::size_t> limit) {
  std::string text = gunzip(data, limit);
  std::string_view rest;
  SegmentContent out;
  out.header = segment_header(text, rest);
  std::size_t line_no = 1;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++line_no;
    // Only an empty line is no row; one of blanks is a line that does not parse.
    if (line.empty()) continue;
    try {
      out.rows.push_back(json::parse(line));
    } catch (const json::ParseError& e) {
      throw SegmentError("line " + std::to_string(line_no) + " is not JSON: " + e.what());
    }
  }
  return out;
}

// The fields that check_segments sorts by and prints must have the right types; a seal that fails
// this is left out of the check and does not advance the expected hash.
bool usable_seal(const json::Value& seal) {
  return seal.is_object() && seal["first_id"].is_integer() && seal["last_id"].is_integer() &&
         seal["digest"].is_string();
}

void check_segments(ChainCheck& check, const std::vector<json::Value>& seals) {
  std::vector<const json::Value*> ordered;
  for (const json::Value& seal : seals) {
    if (usable_seal(seal)) ordered.push_back(&seal);
  }
  // Sorted by first_id because the seals may come in any order; those with equal ids keep the
  // order they were given in.
  std::stable_sort(ordered.begin(), ordered.end(), [](const json::Value* a, const json::Value* b) {
    return compare_whole((*a)["first_id"], (*b)["first_id"]) < 0;
  });
  // The first segment must start from the genesis value, so a lost first segment shows up as
  // missing.
  json::Value expected(GENESIS);
  for (const json::Value* seal_ptr : ordered) {
    const json::Value& seal = *seal_ptr;
    const json::Value& first = seal["first_id"];
    const std::string range =
        "archive segment #" + first.integer_text() + "\u2013#" + seal["last_id"].integer_text();
    // Only an outright invalid signature is reported here; other states add no finding at this
    // point.
    if (check.signature(unsigned_record(seal), seal["sig"], seal["key_id"]) ==
        SignatureState::invalid) {
      check.find("forged", first, range + " carries a seal this instance's key did not make");
    }
    if (seal["intact"] != json::Value(true)) {
      // The rows were archived as found; without this finding a change would stop being
      // reported on the day it aged out of the table.
      check.find("archived-broken", first,
                 range +
                     " was sealed with a broken chain — rows in it had been changed, removed or "
                     "reordered before they were archived");
    }
    if (!same_value(seal["first_prev_hash"], expected)) {
      check.find("missing", first,
                 range +
                     " does not continue the segment before it — rows were removed without "
                     "being archived");
    }
    // Moves on even after a finding, so one gap is reported once: if the second of four segments
    // is lost, the third is flagged and the fourth is compared with the third.
    expected = seal["last_hash"];
  }
}

}  // namespace vantrel::auditchain
