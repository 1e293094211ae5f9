// Decompression of one zstd frame with a cap on its output, whole or as the frame arrives.
//
// The function is pure and thread-safe; a ZstdStream is used by one thread. The cap is checked
// before and during decompression, so a frame that claims or produces more is refused without
// allocating beyond the cap.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::compress {

class ZstdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The content of the single zstd frame `frame`, at most `max_size` bytes. Throws ZstdError when
// the input is not exactly one valid frame (trailing bytes included) or the content would
// exceed `max_size`; the content is never truncated.
[[nodiscard]] std::string decompress_zstd_frame(std::string_view frame, std::size_t max_size);

// One zstd frame decompressed as its bytes arrive, in constant memory.
class ZstdStream {
 public:
  using Sink = std::function<void(std::string_view content)>;
  // Where the next content is decompressed to, for a caller that keeps it without a copy: a
  // space of at least one byte, valid until the sink has been called.
  using Room = std::function<std::span<char>()>;
  // `sink` receives the content in pieces, in order.
  ZstdStream(std::size_t max_size, Sink sink);
  // As above, but each piece is decompressed straight into what `room` gives, and the sink
  // receives the part of it that was filled.
  ZstdStream(std::size_t max_size, Room room, Sink sink);
  ~ZstdStream();
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;
  // Decompresses the next bytes of the frame. Throws ZstdError as decompress_zstd_frame does:
  // not a frame, corrupt, more than `max_size` bytes (declared or produced), or bytes after the
  // frame's end.
  void feed(std::string_view bytes);
  // Throws ZstdError "truncated zstd frame" unless the frame is complete.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::compress
