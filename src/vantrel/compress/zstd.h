// Decompression of one zstd frame with a cap on its output.
//
// Pure and thread-safe. The cap is checked before and during decompression, so a frame that
// claims or produces more is refused without allocating beyond the cap.
#pragma once

#include <cstddef>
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

}  // namespace vantrel::compress
