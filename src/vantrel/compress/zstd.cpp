#include "vantrel/compress/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace vantrel::compress {

namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

std::string too_large(std::size_t max_size) {
  return "the zstd frame holds more than " + std::to_string(max_size) + " bytes";
}

}  // namespace

std::string decompress_zstd_frame(std::string_view frame, std::size_t max_size) {
  // Finds where the frame ends by walking its blocks without decompressing them, so trailing bytes
  // are refused before any output is allocated.
  std::size_t frame_size = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(frame_size)) {
    throw ZstdError(std::string("not a zstd frame: ") + ZSTD_getErrorName(frame_size));
  }
  if (frame_size != frame.size()) throw ZstdError("trailing data after the zstd frame");

  unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) throw ZstdError("not a zstd frame");
  bool known = declared != ZSTD_CONTENTSIZE_UNKNOWN;
  if (known && declared > max_size) throw ZstdError(too_large(max_size));

  std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
  if (!ctx) throw ZstdError("cannot allocate a zstd context");

  // One byte of room beyond the cap tells a frame of exactly max_size from a larger one.
  std::size_t limit = max_size + 1;
  std::string out;
  // With a declared size, the extra byte keeps the buffer non-empty even for 0 declared bytes.
  // Without one, the first guess is four times the input but at least 65536: a 100-byte frame
  // under a cap of 100000 starts at 65536, and one doubling is clipped to 100001.
  out.resize(known ? static_cast<std::size_t>(declared) + 1
                   : std::min(limit, std::max<std::size_t>(frame.size() * 4, 1 << 16)));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  for (;;) {
    std::size_t rc = ZSTD_decompressStream(ctx.get(), &dst, &in);
    if (ZSTD_isError(rc))
      throw ZstdError(std::string("corrupt zstd frame: ") + ZSTD_getErrorName(rc));
    if (dst.pos > max_size) throw ZstdError(too_large(max_size));
    if (rc == 0) break;  // the frame is complete
    // Room left in the output means the decoder stopped for want of input, so having none left
    // means the frame is cut short.
    if (dst.pos < dst.size) {
      if (in.pos == in.size) throw ZstdError("truncated zstd frame");
      continue;
    }
    if (out.size() >= limit) throw ZstdError(too_large(max_size));
    out.resize(std::min(limit, out.size() * 2));
    // The resize may have moved the string, so the pointer is renewed; dst.pos stays and decoding
    // goes on behind the bytes already written.
    dst.dst = out.data();
    dst.size = out.size();
  }
  if (known && dst.pos != declared) throw ZstdError("corrupt zstd frame: wrong content size");
  out.resize(dst.pos);
  return out;
}

struct ZstdStream::Impl {
  std::size_t max_size = 0;
  Room room;  // empty: into `out`
  Sink sink;
  std::unique_ptr<ZSTD_DCtx, DctxFree> ctx;
  std::string head;  // the first bytes, until the frame header can be read
  bool header_checked = false;
  bool complete = false;
  std::size_t produced = 0;
  std::string out;

  // Refuses a frame whose header declares more than the cap, once enough of it has come.
  void check_header(std::string_view bytes) {
    const std::size_t header_max = 18;  // the longest frame header
    // Collects at most 18 bytes over several calls: with 5 held, up to 13 more are taken. The same
    // bytes still go to the decoder in feed().
    head.append(bytes.substr(0, header_max - std::min(head.size(), header_max)));
    unsigned long long declared = ZSTD_getFrameContentSize(head.data(), head.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) {
      // Too few bytes yet, or no frame: the decoder tells which.
      if (head.size() >= header_max) header_checked = true;
      return;
    }
    header_checked = true;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > max_size) {
      throw ZstdError(too_large(max_size));
    }
  }

  // One call of the decoder into the next room, its output handed to the sink; what the
  // decoder returns (0 once the frame is complete).
  std::size_t step(ZSTD_outBuffer& dst, ZSTD_inBuffer& in) {
    dst = next_out();
    const std::size_t rc = ZSTD_decompressStream(ctx.get(), &dst, &in);
    if (ZSTD_isError(rc)) {
      throw ZstdError(std::string("corrupt zstd frame: ") + ZSTD_getErrorName(rc));
    }
    produced += dst.pos;
    if (produced > max_size) throw ZstdError(too_large(max_size));
    if (dst.pos > 0) sink(std::string_view(static_cast<const char*>(dst.dst), dst.pos));
    if (rc == 0) complete = true;
    return rc;
  }

  ZSTD_outBuffer next_out() {
    if (!room) return ZSTD_outBuffer{out.data(), out.size(), 0};
    std::span<char> space = room();
    return ZSTD_outBuffer{space.data(), space.size(), 0};
  }
};

ZstdStream::ZstdStream(std::size_t max_size, Sink sink)
    : ZstdStream(max_size, Room(), std::move(sink)) {}

ZstdStream::ZstdStream(std::size_t max_size, Room room, Sink sink)
    : impl_(std::make_unique<Impl>()) {
  impl_->max_size = max_size;
  impl_->room = std::move(room);
  impl_->sink = std::move(sink);
  impl_->ctx.reset(ZSTD_createDCtx());
  if (!impl_->ctx) throw ZstdError("cannot allocate a zstd context");
  if (!impl_->room) impl_->out.resize(ZSTD_DStreamOutSize());
}

ZstdStream::~ZstdStream() = default;

void ZstdStream::feed(std::string_view bytes) {
  Impl& m = *impl_;
  if (bytes.empty()) return;
  if (m.complete) throw ZstdError("trailing data after the zstd frame");
  if (!m.header_checked) m.check_header(bytes);
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer dst{};
    if (m.step(dst, in) == 0) {
      if (in.pos < in.size) throw ZstdError("trailing data after the zstd frame");
      return;
    }
    // Output may still be pending inside the decoder with all input taken.
    while (in.pos == in.size && dst.pos == dst.size)
      if (m.step(dst, in) == 0) return;
  }
}

void ZstdStream::finish() {
  if (!impl_->complete) throw ZstdError("truncated zstd frame");
}

}  // namespace vantrel::compress
