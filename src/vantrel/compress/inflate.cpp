#include "vantrel/compress/inflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <string>

namespace vantrel::compress {

namespace {

// The gzip FLG bits RFC 1952 reserves; zlib refuses a member that sets any.
constexpr std::uint32_t RESERVED_FLAGS = 0xe0;
// ISA-L counts input and output in 32 bits.
constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;

enum class Phase {
  header,   // reading a gzip member's header
  body,     // inflating blocks (and, for gzip, checking the trailer)
  between,  // gzip: before the first member or after a trailer
  ended,    // deflate: the final block is done
};

[[noreturn]] void damaged(int code, Phase phase) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      throw InflateError("invalid deflate block");
    case ISAL_INVALID_SYMBOL:
      throw InflateError("invalid Huffman code");
    case ISAL_INVALID_LOOKBACK:
      throw InflateError("a distance reaches back before the start of the data");
    case ISAL_INVALID_WRAPPER:
      throw InflateError("not a gzip member header");
    case ISAL_UNSUPPORTED_METHOD:
      throw InflateError("a compression method other than deflate");
    case ISAL_INCORRECT_CHECKSUM:
      throw InflateError(phase == Phase::header
                             ? "the gzip header's CRC does not match"
                             : "the gzip trailer's CRC-32 or length does not match");
    default:
      throw InflateError("inflate failed (code " + std::to_string(code) + ")");
  }
}

}  // namespace

struct Inflater::State {
  inflate_state isal;
  isal_gzip_header header;
  Format format;
  Phase phase;
  std::string_view pending;  // given but not yet handed to ISA-L
  // The last inflate() gave nothing for want of input. ISA-L may hold inflated bytes back
  // when the room given is small, so input running out is not enough.
  bool starved = true;
  std::uint64_t total = 0;

  // Hands ISA-L the next part of the pending input once it has taken in the last.
  void top_up() {
    if (isal.avail_in != 0 || pending.empty()) return;
    const std::size_t take = std::min(pending.size(), MAX_PIECE);
    isal.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(pending.data()));
    isal.avail_in = static_cast<std::uint32_t>(take);
    pending.remove_prefix(take);
  }

  void start_member() {
    isal_inflate_reset(&isal);
    isal_gzip_header_init(&header);
    // Only the fields are wanted, not the name, comment or extra bytes.
    header.name = nullptr;
    header.name_buf_len = 0;
    header.comment = nullptr;
    header.comment_buf_len = 0;
    header.extra = nullptr;
    header.extra_buf_len = 0;
    phase = Phase::header;
  }
};

Inflater::Inflater(Format format) : state_(std::make_unique<State>()) {
  State& s = *state_;
  isal_inflate_init(&s.isal);
  s.format = format;
  if (format == Format::deflate) {
    s.isal.crc_flag = ISAL_GZIP_NO_HDR;  // the CRC-32 of the output, no trailer expected
    s.phase = Phase::body;
  } else {
    s.phase = Phase::between;
  }
}

Inflater::~Inflater() = default;

bool Inflater::needs_input() const {
  const State& s = *state_;
  return s.starved && s.phase != Phase::ended;
}

void Inflater::give(std::string_view input) {
  if (!needs_input()) throw std::logic_error("Inflater::give: the last input is not taken in");
  state_->pending = input;
  state_->starved = false;
}

std::size_t Inflater::inflate(char* out, std::size_t n) {
  State& s = *state_;
  n = std::min(n, MAX_PIECE);
  while (n > 0 && s.phase != Phase::ended) {
    s.top_up();
    if (s.isal.avail_in == 0 && s.phase != Phase::body) {
      s.starved = true;
      return 0;
    }
    switch (s.phase) {
      case Phase::between:
        s.start_member();
        continue;
      case Phase::header: {
        const int rc = isal_read_gzip_header(&s.isal, &s.header);
        if (rc == ISAL_END_INPUT) continue;  // the header goes on in the next piece
        if (rc != ISAL_DECOMP_OK) damaged(rc, Phase::header);
        if ((s.header.flags & RESERVED_FLAGS) != 0) {
          throw InflateError("the gzip header sets reserved flags");
        }
        s.isal.crc_flag = ISAL_GZIP_NO_HDR_VER;  // ISA-L checks the trailer
        s.phase = Phase::body;
        continue;
      }
      case Phase::body: {
        const std::uint32_t in_before = s.isal.avail_in;
        s.isal.next_out = reinterpret_cast<std::uint8_t*>(out);
        s.isal.avail_out = static_cast<std::uint32_t>(n);
        const int rc = isal_inflate(&s.isal);
        if (rc != ISAL_DECOMP_OK) damaged(rc, Phase::body);
        const std::size_t got = n - s.isal.avail_out;
        s.total += got;
        if (s.isal.block_state == ISAL_BLOCK_FINISH) {
          s.phase = s.format == Format::gzip ? Phase::between : Phase::ended;
        }
        if (got > 0) return got;
        if (s.phase != Phase::body) continue;
        if (s.isal.avail_in == 0 && s.pending.empty()) {
          s.starved = true;
          return 0;
        }
        // ISA-L returns early only for want of input or room; anything else would spin.
        if (s.isal.avail_in == in_before) throw InflateError("the decoder made no progress");
        continue;
      }
      case Phase::ended:
        break;
    }
  }
  return 0;
}

bool Inflater::at_end() const {
  const State& s = *state_;
  if (s.format == Format::deflate) return s.phase == Phase::ended;
  return s.phase == Phase::between && s.isal.avail_in == 0 && s.pending.empty();
}

std::uint64_t Inflater::total_out() const { return state_->total; }

std::uint32_t Inflater::crc32() const { return state_->isal.crc; }

}  // namespace vantrel::compress
