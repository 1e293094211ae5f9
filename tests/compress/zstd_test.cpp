/*
 * Checks zstd decompression under a size cap, both whole through decompress_zstd_frame and in
 * pieces through ZstdStream. Frames are built here with and without a content size in their
 * header, because a size that is not declared can only be found out while decompressing. A thrown
 * ZstdError is turned into text, so that the two ways can be compared on the same bad frame.
 */
#include "vantrel/compress/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <span>

namespace vantrel::compress {
namespace {

enum class Size { declared, undeclared };

std::string compress(const std::string& data, Size size) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, size == Size::declared ? 1 : 0);
  // ZSTD_compressBound is the worst case for one pass, so the output cannot run out of room.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// The content through a ZstdStream fed `piece` bytes at a time, or "error: {message}"; with
// `room`, decompressed into a space of that many bytes the test gives.
std::string streamed(std::string_view frame, std::size_t max, std::size_t piece,
                     std::size_t room = 0) {
  std::string out;
  // Must outlive the stream and keep its size, since the span handed out points into it.
  std::string space(room, '\0');
  auto sink = [&](std::string_view content) {
    if (room > 0) {
      // Content has to start at the given space itself, which shows that it was not delivered from
      // some other buffer.
      EXPECT_EQ(content.data(), space.data());
      EXPECT_LE(content.size(), room);
    }
    out.append(content);
  };
  try {
    std::optional<ZstdStream> z;
    if (room > 0) {
      z.emplace(
          max, [&] { return std::span<char>(space); }, sink);
    } else {
      z.emplace(max, sink);
    }
    // An empty frame makes no feed call at all, so finish alone has to report it.
    for (std::size_t at = 0; at < frame.size(); at += piece) z->feed(frame.substr(at, piece));
    z->finish();
  } catch (const ZstdError& e) {
    return std::string("error: ") + e.what();
  }
  return out;
}

// The error of decompressing a frame whole; the stream must fail alike (the same message when
// it is about the cap or what follows the frame).
std::string error_of(std::string_view frame, std::size_t max) {
  std::string error;
  try {
    (void)decompress_zstd_frame(frame, max);
  } catch (const ZstdError& e) {
    error = e.what();
  }
  // Three bytes at a time splits the frame's header and blocks; 1 MiB passes these small frames in
  // one feed, here with a given space of 4096 bytes.
  for (std::size_t piece : {std::size_t(3), std::size_t(1) << 20}) {
    std::string s = streamed(frame, max, piece, piece == 3 ? 0 : 4096);
    EXPECT_EQ(s.rfind("error: ", 0) == 0, !error.empty()) << s.substr(0, 60);
    if (error.find("more than") != std::string::npos ||
        error.find("trailing") != std::string::npos) {
      EXPECT_EQ(s, "error: " + error);
    }
  }
  return error;
}

TEST(Zstd, DecompressesUpToAndIncludingTheCap) {
  std::string data(300000, 'a');
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  for (Size s : {Size::declared, Size::undeclared}) {
    EXPECT_EQ(decompress_zstd_frame(compress(data, s), data.size()), data);
    EXPECT_EQ(streamed(compress(data, s), data.size(), 1000), data);
    // At most 777 bytes fit per sink call, so 300000 bytes take at least 387 calls.
    EXPECT_EQ(streamed(compress(data, s), data.size(), 1000, 777), data);
    EXPECT_EQ(streamed(compress(data, s), data.size(), 1 << 20, 1 << 17), data);
    // A cap of 0 still admits a frame with no content.
    EXPECT_EQ(streamed(compress("", s), 0, 1), "");
    EXPECT_EQ(decompress_zstd_frame(compress("", s), 0), "");
  }
}

TEST(Zstd, RefusesAFrameBeyondTheCapInsteadOfTruncating) {
  std::string data(300000, 'z');
  const std::string too_large = "the zstd frame holds more than 299999 bytes";
  EXPECT_EQ(error_of(compress(data, Size::declared), data.size() - 1), too_large);
  EXPECT_EQ(error_of(compress(data, Size::undeclared), data.size() - 1), too_large);
}

TEST(Zstd, RefusesAnythingButExactlyOneValidFrame) {
  std::string frame = compress("hello, events\n", Size::declared);
  // The second copy is a valid frame by itself, yet it counts as trailing data.
  EXPECT_EQ(error_of(frame + frame, 100), "trailing data after the zstd frame");
  EXPECT_NE(error_of("not zstd at all", 100), "");
  EXPECT_NE(error_of("", 100), "");
  EXPECT_NE(error_of(frame.substr(0, frame.size() - 2), 100), "");
}

}  // namespace
}  // namespace vantrel::compress
