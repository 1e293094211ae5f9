#include "vantrel/auditchain/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/temp_dir.h"
#include "vantrel/auditchain/bundle.h"

namespace ac = vantrel::auditchain;

namespace {

// `text` as raw deflate data: whole (Z_FINISH), or as non-final blocks that end on a byte
// boundary (Z_FULL_FLUSH).
std::string raw_deflate(const std::string& text, int flush = Z_FINISH) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t crc_of(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// A ZIP of one member "m" whose stored bytes, method, CRC-32 and size are given as they are,
// the same in its local and central headers, so a case changes exactly one of them.
std::string one_member_zip(const std::string& stored, int method, std::uint32_t crc,
                           std::uint32_t size) {
  const std::string name = "m";
  std::string out;
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  auto fields = [&] {
    u16(20);  // version needed
    u16(0);   // flags
    u16(static_cast<std::uint32_t>(method));
    u16(0);       // time
    u16(0x5a21);  // date
    u32(crc);
    u32(static_cast<std::uint32_t>(stored.size()));
    u32(size);
    u16(static_cast<std::uint32_t>(name.size()));
    u16(0);  // extra
  };
  u32(0x04034b50);
  fields();
  out += name;
  out += stored;
  const std::size_t central = out.size();
  u32(0x02014b50);
  u16(20);  // made by
  fields();
  u16(0);  // comment
  u16(0);  // disk
  u16(0);  // internal attributes
  u32(0);  // external attributes
  u32(0);  // local header offset
  out += name;
  const std::size_t central_size = out.size() - central;
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(1);
  u16(1);
  u32(static_cast<std::uint32_t>(central_size));
  u32(static_cast<std::uint32_t>(central));
  u16(0);
  return out;
}

// The member's bytes read `piece` at a time, or the failure's message.
std::string read_member(const vantrel::testing::TempDir& dir, const std::string& zip,
                        std::size_t piece) {
  std::filesystem::path path = dir.write("one.zip", zip);
  ac::ZipReader reader(path);
  try {
    ac::ZipReader::Member member(reader, 0);
    std::string out, buf(piece, '\0');
    while (std::size_t got = member.read(buf.data(), buf.size())) out.append(buf.data(), got);
    return out;
  } catch (const ac::BundleError& e) {
    EXPECT_EQ(e.failure(), ac::BundleFailure::member_data);
    return std::string("error: ") + e.what();
  }
}

std::string sample_text() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "{\"id\":" + std::to_string(i) + ",\"ok\":true}\n";
  return text;
}

TEST(ZipMember, ReadsADeflatedMemberInAnyPieces) {
  vantrel::testing::TempDir dir;
  const std::string text = sample_text();
  const std::string packed = raw_deflate(text);
  const std::string zip = one_member_zip(packed, 8, crc_of(text), text.size());
  for (std::size_t piece : {1, 7, 4096, 1 << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(read_member(dir, zip, piece), text);
  }
  // Bytes stored after the final block are not part of the member's data.
  EXPECT_EQ(read_member(dir, one_member_zip(packed + "tail", 8, crc_of(text), text.size()), 4096),
            text);
  // An empty member, deflated and stored.
  EXPECT_EQ(read_member(dir, one_member_zip(raw_deflate(""), 8, 0, 0), 4096), "");
  EXPECT_EQ(read_member(dir, one_member_zip("", 0, 0, 0), 4096), "");
}

// Today's libzip reads a wrong declared size and a member with no stored bytes without
// complaint; whatever it does stays so.
TEST(ZipMember, ReadsADamagedMemberAsLibzipDoes) {
  vantrel::testing::TempDir dir;
  const std::string text = sample_text();
  const std::string packed = raw_deflate(text);
  const std::uint32_t crc = crc_of(text);
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  std::string flipped = packed;
  flipped[packed.size() / 2] = static_cast<char>(flipped[packed.size() / 2] ^ 0x10);
  // Half the text in blocks that end byte-aligned, then a block of the reserved type: a failure
  // after part of the data has been returned.
  const std::string half = text.substr(0, text.size() / 2);
  const std::string stops_midway = raw_deflate(half, Z_FULL_FLUSH) + "\x07";
  const std::string failed = "error: bundle member m cannot be read: ";
  struct Case {
    const char* name;
    std::string zip;
    std::string want;
  };
  const Case cases[] = {
      {"another CRC-32", one_member_zip(packed, 8, crc ^ 1, size), failed + "CRC error"},
      {"a size one more", one_member_zip(packed, 8, crc, size + 1), text},
      {"a size one less", one_member_zip(packed, 8, crc, size - 1), text},
      {"deflate data cut short", one_member_zip(packed.substr(0, packed.size() / 2), 8, crc, size),
       failed + "CRC error"},
      {"a changed byte of deflate data", one_member_zip(flipped, 8, crc, size),
       failed + "CRC error"},
      {"a first block of the reserved type",
       one_member_zip("\x07" + packed.substr(1), 8, crc, size), failed + "Zlib error: data error"},
      {"a later block of the reserved type", one_member_zip(stops_midway, 8, crc, size),
       failed + "Zlib error: data error"},
      {"no stored bytes", one_member_zip("", 8, crc, size), ""},
      {"an unknown method", one_member_zip(packed, 97, crc, size),
       failed + "Compression method not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {7, 1 << 16}) {
      const std::string got = read_member(dir, c.zip, piece);
      EXPECT_TRUE(got == c.want) << piece << ": " << got.substr(0, 80);
    }
  }
}

}  // namespace
