#include "vantrel/compress/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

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
    if (dst.pos < dst.size) {
      if (in.pos == in.size) throw ZstdError("truncated zstd frame");
      continue;
    }
    if (out.size() >= limit) throw ZstdError(too_large(max_size));
    out.resize(std::min(limit, out.size() * 2));
    dst.dst = out.data();
    dst.size = out.size();
  }
  if (known && dst.pos != declared) throw ZstdError("corrupt zstd frame: wrong content size");
  out.resize(dst.pos);
  return out;
}

}  // namespace vantrel::compress
