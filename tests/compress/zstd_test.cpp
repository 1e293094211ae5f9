#include "vantrel/compress/zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

namespace vantrel::compress {
namespace {

enum class Size { declared, undeclared };

std::string compress(const std::string& data, Size size) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, size == Size::declared ? 1 : 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string error_of(std::string_view frame, std::size_t max) {
  try {
    (void)decompress_zstd_frame(frame, max);
  } catch (const ZstdError& e) {
    return e.what();
  }
  return "";
}

TEST(Zstd, DecompressesUpToAndIncludingTheCap) {
  std::string data(300000, 'a');
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  for (Size s : {Size::declared, Size::undeclared}) {
    EXPECT_EQ(decompress_zstd_frame(compress(data, s), data.size()), data);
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
  EXPECT_EQ(error_of(frame + frame, 100), "trailing data after the zstd frame");
  EXPECT_NE(error_of("not zstd at all", 100), "");
  EXPECT_NE(error_of("", 100), "");
  EXPECT_NE(error_of(frame.substr(0, frame.size() - 2), 100), "");
}

}  // namespace
}  // namespace vantrel::compress
