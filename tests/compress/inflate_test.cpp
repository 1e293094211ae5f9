#include "vantrel/compress/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

using vantrel::compress::Format;
using vantrel::compress::InflateError;
using vantrel::compress::Inflater;

// `text` deflated by zlib: raw (window bits -15) or as one gzip member (31).
std::string zlib_deflate(const std::string& text, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::string sample_text() {
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"agent\":\"a-" + std::to_string(i % 17) + "\"}\n";
  }
  return text;
}

struct Outcome {
  std::string out;
  bool at_end = false;
  std::string error;
};

// Feeds `data` `piece` bytes at a time and takes the output `room` bytes at a time, until the
// input is done (or, for deflate, the stream has ended).
Outcome run(Format format, const std::string& data, std::size_t piece, std::size_t room) {
  Inflater inflater(format);
  Outcome o;
  std::string buf(room, '\0');
  std::size_t at = 0;
  try {
    for (;;) {
      if (inflater.needs_input()) {
        if (at == data.size()) break;
        const std::size_t take = std::min(piece, data.size() - at);
        inflater.give(std::string_view(data).substr(at, take));
        at += take;
      }
      const std::size_t got = inflater.inflate(buf.data(), buf.size());
      o.out.append(buf.data(), got);
      if (got == 0 && !inflater.needs_input()) break;  // a deflate stream that ended
    }
  } catch (const InflateError& e) {
    o.error = e.what();
  }
  o.at_end = inflater.at_end();
  EXPECT_EQ(inflater.total_out(), o.out.size());
  return o;
}

TEST(Inflater, InflatesInAnyPiecesOfInputAndOutput) {
  const std::string text = sample_text();
  const std::string raw = zlib_deflate(text, -MAX_WBITS);
  const std::string gz = zlib_deflate(text, 16 + MAX_WBITS);
  const std::string second = "a second member\n";
  const std::string two = gz + zlib_deflate(second, 16 + MAX_WBITS);
  for (std::size_t piece : {1, 7, 4096, 1 << 22}) {
    for (std::size_t room : {1, 13, 1 << 16, 1 << 22}) {
      if (piece == 1 && room == 1) continue;  // slow, and no edge the others miss
      SCOPED_TRACE(std::to_string(piece) + " in, " + std::to_string(room) + " out");
      Outcome o = run(Format::deflate, raw, piece, room);
      EXPECT_EQ(o.out, text);
      EXPECT_TRUE(o.at_end);
      o = run(Format::gzip, two, piece, room);
      EXPECT_EQ(o.out, text + second);
      EXPECT_TRUE(o.at_end) << o.error;
    }
  }
}

TEST(Inflater, KeepsTheCrcOfADeflateStreamAndLeavesWhatFollowsIt) {
  const std::string text = sample_text();
  Inflater inflater(Format::deflate);
  const std::string data = zlib_deflate(text, -MAX_WBITS) + "not deflate";
  inflater.give(data);
  std::string out(text.size() + 100, '\0');
  std::size_t used = 0;
  while (std::size_t got = inflater.inflate(out.data() + used, out.size() - used)) used += got;
  EXPECT_EQ(out.substr(0, used), text);
  EXPECT_TRUE(inflater.at_end());
  EXPECT_FALSE(inflater.needs_input());
  EXPECT_EQ(inflater.crc32(),
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

TEST(Inflater, TellsWhereTheDataMayEnd) {
  const std::string gz = zlib_deflate("text\n", 16 + MAX_WBITS);
  EXPECT_TRUE(run(Format::gzip, "", 1, 64).at_end);  // no members
  EXPECT_FALSE(run(Format::deflate, "", 1, 64).at_end);
  for (std::size_t cut : {std::size_t{1}, std::size_t{10}, gz.size() - 1}) {
    SCOPED_TRACE(cut);
    Outcome o = run(Format::gzip, gz.substr(0, cut), 3, 64);
    EXPECT_EQ(o.error, "");
    EXPECT_FALSE(o.at_end);
  }
  // Bytes after a member too few to judge as a header.
  for (const std::string& tail : {gz.substr(0, 5), std::string(4, '\0')}) {
    Outcome o = run(Format::gzip, gz + tail, 1000, 64);
    EXPECT_EQ(o.out, "text\n");
    EXPECT_EQ(o.error, "");
    EXPECT_FALSE(o.at_end);
  }
}

TEST(Inflater, RefusesDamagedData) {
  const std::string gz = zlib_deflate("some text\n", 16 + MAX_WBITS);
  auto with = [&](std::size_t at, char v) {
    std::string s = gz;
    s[at] = v;
    return s;
  };
  auto flipped = [&](std::size_t from_end) {
    std::string s = gz;
    s[gz.size() - from_end] = static_cast<char>(s[gz.size() - from_end] ^ 1);
    return s;
  };
  struct Case {
    const char* name;
    Format format;
    std::string data;
    const char* error;
  };
  const Case cases[] = {
      {"not gzip", Format::gzip, "plain text", "not a gzip member header"},
      {"another method", Format::gzip, with(2, 7), "a compression method other than deflate"},
      {"a reserved flag", Format::gzip, with(3, 0x40), "the gzip header sets reserved flags"},
      {"a header CRC that does not match", Format::gzip,
       std::string("\x1f\x8b\x08\x02\0\0\0\0\0\xff\x12\x34", 12) + gz.substr(10),
       "the gzip header's CRC does not match"},
      {"a wrong CRC-32", Format::gzip, flipped(8),
       "the gzip trailer's CRC-32 or length does not match"},
      {"a wrong length", Format::gzip, flipped(1),
       "the gzip trailer's CRC-32 or length does not match"},
      {"zero bytes after a member", Format::gzip, gz + std::string(12, '\0'),
       "not a gzip member header"},
      {"a block of the reserved type", Format::deflate, "\x07", "invalid deflate block"},
      // A fixed-code block whose first symbol is a match: there is nothing to copy from.
      {"a distance before the start", Format::deflate, std::string("\x03\x02\0\0\0\0\0\0", 8),
       "a distance reaches back before the start of the data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {1, 4096}) EXPECT_EQ(run(c.format, c.data, piece, 64).error, c.error);
  }
}

// The one known difference from zlib (the header says so): a dynamic block, "aaa", whose only
// distance code has length 2, leaving half its code space unused, and which no match uses.
// zlib refuses the block ("invalid distances set").
TEST(Inflater, TakesAnIncompleteCodeTheDataNeverReaches) {
  const std::string data("\x05\xc0\x81\x00\x00\x00\x00\x80\x20\xd6\xfc\x25\x1a\x01", 14);
  const Outcome o = run(Format::deflate, data, 4096, 64);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "aaa");
  EXPECT_TRUE(o.at_end);
}

}  // namespace
