#include "cli/archive/event_reader.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

namespace vantrel::cli::archive {
namespace {

std::string zstd_frame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Lines are cut into blocks where their breaks fall; a line longer than a block grows until it
// ends. Every event comes out whole and in order, whatever the pieces the frame arrives in.
TEST(ArchiveEventReader, ALineLongerThanABlockComesOutWholeBetweenTheOthers) {
  std::string text;
  auto add = [&](std::size_t size, int seq) {
    text += "{\"seq\":" + std::to_string(seq) + ",\"t\":\"" + std::string(size, 'a' + seq % 26) +
            "\"}\n";
  };
  int seq = 0;
  for (; text.size() < (3u << 19); ++seq) add(static_cast<std::size_t>(seq % 300), seq);
  add(3u << 20, seq++);  // three blocks long
  add(1, seq++);
  add(5u << 20, seq++);  // straight after another
  for (; text.size() < (10u << 20); ++seq) add(static_cast<std::size_t>(seq % 5000), seq);
  const std::string frame = zstd_frame(text);
  for (std::size_t piece : {std::size_t(1000), std::size_t(77777), frame.size()}) {
    SCOPED_TRACE(piece);
    std::string out;
    std::size_t count = 0;
    {
      EventReader reader(EventForm::line, [&](EventBlock&& block) {
        out += block.text;
        count += block.count;
      });
      for (std::size_t at = 0; at < frame.size(); at += piece) {
        reader.feed(std::string_view(frame).substr(at, piece));
      }
      reader.finish();
    }
    EXPECT_EQ(count, static_cast<std::size_t>(seq));
    EXPECT_TRUE(out == text) << "the events differ";
  }
}

}  // namespace
}  // namespace vantrel::cli::archive
