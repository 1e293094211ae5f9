/*
 * Runs stream_rows on text held in memory and checks what comes out: the raw bytes unchanged, and
 * one numbered, classified line for each line that is not blank. The read callback copies the next
 * bytes and returns how many, with 0 for the end, while on_bytes and on_line collect the results.
 * Piece sizes and worker counts vary, because neither may alter order or numbering. The last tests
 * throw from a callback and expect the exception to leave stream_rows.
 */
#include "vantrel/auditchain/row_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "vantrel/auditchain/constants.h"

namespace ac = vantrel::auditchain;
using Kind = ac::StreamedLine::Kind;

namespace {

// What one run delivered: the bytes joined together, and the number and kind of each line in the
// order of arrival.
struct Seen {
  std::string bytes;
  std::vector<std::pair<std::size_t, Kind>> lines;
};

// Streams `text`, handing out at most `piece` bytes per read.
Seen stream(const std::string& text, std::size_t piece, std::size_t max_line, std::size_t workers) {
  Seen seen;
  std::size_t pos = 0;
  ac::RowStreamCallbacks cb;
  cb.read = [&](char* buf, std::size_t n) {
    // Never more than the buffer holds, and 0 once the text is used up, which ends the stream.
    std::size_t take = std::min({n, piece, text.size() - pos});
    std::memcpy(buf, text.data() + pos, take);
    pos += take;
    return take;
  };
  cb.on_bytes = [&](std::string_view b) { seen.bytes.append(b); };
  cb.on_line = [&](ac::StreamedLine&& line) { seen.lines.emplace_back(line.number, line.kind); };
  ac::stream_rows(cb, max_line, workers);
  return seen;
}

TEST(RowStream, DeliversEveryByteAndLineInOrder) {
  std::string text;
  for (int i = 1; i <= 5000; ++i) {
    text += i % 100 == 0 ? std::string("  \t") : R"({"id":)" + std::to_string(i) + "}";
    text += "\n";
  }
  text += R"({"id":"last"})";  // no final line feed, and an id without a reading
  // Reads of 7 bytes cut lines apart at changing places, while the large size lets the buffer
  // alone limit a read. The results must be the same.
  for (std::size_t piece : {std::size_t(7), std::size_t(1) << 20}) {
    SCOPED_TRACE(piece);
    Seen seen = stream(text, piece, 1000, 3);
    EXPECT_EQ(seen.bytes, text);
    // Blank lines (every hundredth) are counted but not delivered.
    ASSERT_EQ(seen.lines.size(), 4951u);
    std::size_t number = 0;
    for (const auto& [n, kind] : seen.lines) {
      // Steps over the blank lines: after 99 the count reaches 100 and moves on to 101. There are
      // 50 of them in 5000 lines, so 4950 are delivered, and the unfinished last line makes 4951.
      if (++number % 100 == 0) ++number;
      EXPECT_EQ(n, number);
    }
    EXPECT_EQ(seen.lines[99].first, 101u);
    EXPECT_EQ(seen.lines[99].second, Kind::row);
    EXPECT_EQ(seen.lines.back(), std::make_pair(std::size_t(5001), Kind::not_row));
  }
}

TEST(RowStream, LinesLongerThanTheLimitArePassedOnButNotHeld) {
  // With a limit of 20, the runs of 100, 50 and 40 letters are not_row, not not_json, because they
  // are never parsed. The short {nope is parsed and fails, and [1] is valid JSON but no object.
  const std::string text = "{\"id\":1}\n" + std::string(100, 'x') + "\n{nope\n" +
                           std::string(50, 'y') + "\n[1]\n" + std::string(40, 'z');
  for (std::size_t piece : {std::size_t(3), std::size_t(4096)}) {
    SCOPED_TRACE(piece);
    Seen seen = stream(text, piece, 20, 1);
    EXPECT_EQ(seen.bytes, text);
    const std::vector<std::pair<std::size_t, Kind>> expected = {
        {1, Kind::row},     {2, Kind::not_row}, {3, Kind::not_json},
        {4, Kind::not_row}, {5, Kind::not_row}, {6, Kind::not_row}};
    EXPECT_EQ(seen.lines, expected);
  }
}

TEST(RowStream, ALineWhoseTreeWouldNotFitIsNotParsed) {
  // A row of three million zeros is six megabytes of text but would parse into a tree of more
  // than a hundred; a row holding one long text stays a row, and order is kept around both.
  std::string zeros = R"({"id":2,"detail":[0)";
  // Starts at 1 because the opening text already holds the first zero.
  for (int i = 1; i < 3000000; ++i) zeros += ",0";
  zeros += "]}";
  const std::string text = "{\"id\":1}\n" + zeros + "\n{\"id\":3,\"detail\":\"" +
                           std::string(3 << 20, 'x') + "\"}\n{\"id\":4}\n";
  Seen seen = stream(text, 1 << 16, ac::MAX_SEGMENT_BYTES, 3);
  EXPECT_EQ(seen.bytes, text);
  const std::vector<std::pair<std::size_t, Kind>> expected = {
      {1, Kind::row}, {2, Kind::not_row}, {3, Kind::row}, {4, Kind::row}};
  EXPECT_EQ(seen.lines, expected);
}

TEST(RowStream, BlanksAroundARowCostNothingOfItsTree) {
  // A row padded with blanks past the tree limit builds only the row's tree, so it is a row.
  const std::string text = "{\"id\":1}\n{\"id\":2," + std::string(129u << 20, ' ') + "\"a\":1}" +
                           std::string(1 << 20, '\t') + "\n{\"id\":3}\n";
  // Bytes are only counted here, which spares a second copy of a text of about 130 MiB.
  std::size_t pos = 0, bytes = 0;
  std::vector<std::pair<std::size_t, Kind>> lines;
  ac::RowStreamCallbacks cb;
  cb.read = [&](char* buf, std::size_t n) {
    std::size_t take = std::min(n, text.size() - pos);
    std::memcpy(buf, text.data() + pos, take);
    pos += take;
    return take;
  };
  cb.on_bytes = [&](std::string_view b) { bytes += b.size(); };
  cb.on_line = [&](ac::StreamedLine&& line) { lines.emplace_back(line.number, line.kind); };
  ac::stream_rows(cb, ac::MAX_SEGMENT_BYTES, 2);
  EXPECT_EQ(bytes, text.size());
  const std::vector<std::pair<std::size_t, Kind>> expected = {
      {1, Kind::row}, {2, Kind::row}, {3, Kind::row}};
  EXPECT_EQ(lines, expected);
}

TEST(RowStream, ASourceFailureReachesTheCaller) {
  ac::RowStreamCallbacks cb;
  int reads = 0;
  cb.read = [&](char* buf, std::size_t) -> std::size_t {
    // Three reads succeed and the fourth throws. The source never reports an end, so the exception
    // is what finishes the run.
    if (++reads > 3) throw std::runtime_error("damaged member");
    std::memcpy(buf, "{\"id\":1}\n", 9);
    return 9;
  };
  cb.on_bytes = [](std::string_view) {};
  cb.on_line = [](ac::StreamedLine&&) {};
  EXPECT_THROW(ac::stream_rows(cb, 100, 2), std::runtime_error);
}

TEST(RowStream, AConsumerFailureStopsTheThreads) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "[]\n";
  std::size_t pos = 0;
  ac::RowStreamCallbacks cb;
  cb.read = [&](char* buf, std::size_t n) {
    std::size_t take = std::min(n, text.size() - pos);
    std::memcpy(buf, text.data() + pos, take);
    pos += take;
    return take;
  };
  cb.on_bytes = [](std::string_view) {};
  cb.on_line = [](ac::StreamedLine&& line) {
    if (line.number == 1000) throw std::logic_error("stop");
  };
  EXPECT_THROW(ac::stream_rows(cb, 100, 4), std::logic_error);
}

}  // namespace
