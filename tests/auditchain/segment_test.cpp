/*
 * Takes archive segments through their whole life: rows from a Chain are packed into gzip text,
 * read back, and sealed into signed index entries that a ChainCheck walks in order. Most tests run
 * a table of inputs and compare the exact message, so the wording of many errors is pinned here.
 * The last part unpacks the same data whole and through GunzipStream, which pulls bytes from a
 * source callback and may ask for a new source to start over. Both ways must give the same text or
 * the same reason.
 */
#include "vantrel/auditchain/segment.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/audit_issuer.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace ac = vantrel::auditchain;
namespace json = vantrel::json;
using vantrel::testing::Chain;
using vantrel::testing::findings;
using vantrel::testing::TEST_KEY;

namespace {

// Goes through the test support's gzip, so read_segment can be given texts write_segment would not
// produce, such as a header naming another format.
std::string gzip_text(const std::string& text) { return vantrel::testing::gzip(text); }

TEST(WriteSegment, ProducesStableGzipBytes) {
  Chain chain;
  chain.row();
  chain.row();
  // The creation time is fixed because it goes into the header and so into the compressed bytes; a
  // clock reading would change the digest on every run.
  ac::WrittenSegment seg = ac::write_segment(chain.rows(), json::Value("2025-06-01T12:00:00Z"));
  // The same digest as a reference gzip writer at level 9 with mtime 0 and OS byte 255.
  EXPECT_EQ(vantrel::crypto::hex(vantrel::crypto::sha256(seg.bytes)),
            "2e83038c98fa5fb330f2dfff06fa1b350c8041394e6f7393ef51e6f0924cc6ce");
  EXPECT_EQ(vantrel::crypto::hex(std::string_view(seg.bytes).substr(0, 10)),
            "1f8b08000000000002ff");
  // Canonical JSON sorts the keys, hence this order. first_prev_hash is GENESIS because the
  // segment begins with the chain's first row.
  EXPECT_EQ(json::write_canonical(seg.header),
            R"({"count":2,"created_at":"2025-06-01T12:00:00Z","first_hash":")" +
                chain.rows()[0]["row_hash"].as_string() + R"(","first_id":1,"first_prev_hash":")" +
                std::string(ac::GENESIS) + R"(","format":"vantrel-audit-segment","last_hash":")" +
                chain.rows()[1]["row_hash"].as_string() + R"(","last_id":2,"version":1})");
  // With no rows there is nothing to take the first and last ids and hashes from.
  EXPECT_THROW((void)ac::write_segment({}, json::Value("t")), std::invalid_argument);
}

TEST(ReadSegment, ReadsBackWhatWasWritten) {
  Chain chain;
  for (int i = 0; i < 300; ++i) chain.row();
  json::Array rows = chain.rows();
  // Ids count from 1, so index 5 holds id 6 and the string stands for the same number.
  rows[5].member("id") = "6";  // written back as the integer
  ac::WrittenSegment seg = ac::write_segment(rows, json::Value("t"));
  ac::SegmentContent content = ac::read_segment(seg.bytes, ac::MAX_SEGMENT_BYTES);
  EXPECT_EQ(content.header, seg.header);
  ASSERT_EQ(content.rows.size(), 300u);
  EXPECT_EQ(content.rows[5], ac::chain_row(chain.rows()[5]));
  EXPECT_EQ(content.rows[5]["id"], json::Value(6));
}

TEST(ReadSegment, FailsWithTheReason) {
  const std::string header = R"({"format":"vantrel-audit-segment","version":1})";
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::size_t> limit;
    const char* reason;  // nullptr: any reason
  };
  // The first entry is small as gzip data but unpacks to over 2,000 bytes, so the limit has to be
  // applied to the unpacked text. The truncated entry keeps the ten header bytes and five bytes of
  // what follows.
  const Case cases[] = {
      {"over the limit", gzip_text(header + "\n" + std::string(2000, ' ')), 1000,
       "it unpacks to more than 1,000 bytes"},
      {"no data", "", std::nullopt, "empty archive segment"},
      {"empty text", gzip_text(""), std::nullopt, "empty archive segment"},
      {"another format",
       gzip_text(R"({"format":"zip"})"
                 "\n"),
       std::nullopt, "not a Vantrel audit archive segment"},
      {"header not an object", gzip_text("[1]\n"), std::nullopt, nullptr},
      {"header not JSON", gzip_text("{\n"), std::nullopt, nullptr},
      {"a row line not JSON", gzip_text(header + "\n{}\n{nope\n"), std::nullopt, nullptr},
      {"not ASCII", gzip_text(header + "\n\"\xc3\xa9\"\n"), std::nullopt, nullptr},
      {"not gzip", "plain text", std::nullopt, nullptr},
      {"truncated", gzip_text(header + "\n").substr(0, 15), std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only SegmentError is caught. Another exception type escapes and fails the test, and a read
    // that succeeds reaches ADD_FAILURE.
    try {
      (void)ac::read_segment(c.data, c.limit);
      ADD_FAILURE() << "read";
    } catch (const ac::SegmentError& e) {
      if (c.reason != nullptr) {
        EXPECT_STREQ(e.what(), c.reason);
      }
    }
  }
}

TEST(ReadSegment, AcceptsExactlyTheLimitAndEmptyLines) {
  // The header names only the format: version, count and hashes are not needed for reading.
  const std::string text = R"({"format":"vantrel-audit-segment"})"
                           "\n\n{\"id\":1}\n";
  // The limit equals the text's length, so refusing at the limit instead of beyond it would fail
  // here.
  ac::SegmentContent content = ac::read_segment(gzip_text(text), text.size());
  EXPECT_EQ(content.rows.size(), 1u);
  // Concatenated gzip members read as one text.
  content = ac::read_segment(gzip_text(text) + gzip_text("{\"id\":2}\n"));
  // The second member has no header; its line is one more row after the first member's.
  EXPECT_EQ(content.rows.size(), 2u);
}

TEST(ReadSegment, ALineOfBlanksIsALineThatDoesNotParse) {
  const std::string text = R"({"format":"vantrel-audit-segment"})"
                           "\n{\"id\":1}\n \t \n";
  try {
    (void)ac::read_segment(gzip_text(text));
    ADD_FAILURE() << "read";
  } catch (const ac::SegmentError& e) {
    // The first 20 characters are the fixed part of the message; the JSON parser's own reason
    // follows.
    EXPECT_EQ(std::string(e.what()).substr(0, 20), "line 3 is not JSON: ") << e.what();
  }
}

TEST(FirstNonAscii, FindsTheFirstHighByteWhereverItFalls) {
  // Around the 64-byte runs checked at once: before, at and after their edges, and in the tail.
  for (std::size_t size : {0, 1, 63, 64, 65, 128, 200}) {
    SCOPED_TRACE(size);
    std::string text(size, 'a');
    EXPECT_EQ(ac::first_non_ascii(text), std::string_view::npos);
    // Positions past the end are skipped. Size 65, for example, tries 0, 7, 63 and 64, the last
    // being the single byte after one full run.
    for (std::size_t at : {0, 7, 63, 64, 127, 128, 150, 199}) {
      if (at >= size) continue;
      std::string marked = text;
      marked[at] = '\x80';
      // The guard keeps this from overwriting the mark when that is already the last byte, as with
      // size 64 and position 63.
      if (at + 1 < size) marked[size - 1] = '\xff';  // a later one is not the first
      EXPECT_EQ(ac::first_non_ascii(marked), at) << at;
    }
  }
  // 0x7f is the highest ASCII byte, one below the 0x80 used above, so the two pin the border from
  // both sides.
  EXPECT_EQ(ac::first_non_ascii(std::string(100, '\x7f')), std::string_view::npos);
}

TEST(WriteSegment, RefusesTextBeyondOneZlibCallBeforeReadingIt) {
  // An address range of 4 GiB + 1 that holds no memory: a refusal reads none of it, while
  // a count wrapped at 32 bits would compress its first byte and return.
  const std::size_t size = ac::MAX_GZIP_TEXT + 1;
  void* range = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(range, MAP_FAILED);
  std::string_view text(static_cast<const char*>(range), size);
  EXPECT_THROW((void)ac::gzip_member(text), std::length_error);
  munmap(range, size);
  EXPECT_EQ(ac::gunzip(ac::gzip_member("abc\n"), std::nullopt), "abc\n");
}

// Makes the index entry for a segment: its header without `format`, plus digest, intact flag, key
// id and signature. The signature comes last, over the fields set before it, so a field changed
// afterwards no longer agrees with it.
json::Value seal(const json::Array& rows, bool intact = true) {
  ac::WrittenSegment seg = ac::write_segment(rows, json::Value("t"));
  json::Value s = seg.header;
  s.as_object().erase("format");
  s.member("digest") = vantrel::crypto::hex(vantrel::crypto::sha256(seg.bytes));
  s.member("intact") = intact;
  s.member("key_id") = ac::key_id(TEST_KEY);
  // The right side of an assignment is evaluated first, so sign sees the entry before it has a sig
  // member.
  s.member("sig") = ac::sign(TEST_KEY, s);
  return s;
}

TEST(CheckSegments, HoldsTheArchiveIndexToOneUnbrokenSignedChain) {
  Chain chain;
  for (int i = 0; i < 6; ++i) chain.row();
  const json::Array& r = chain.rows();
  json::Value a = seal({r[0], r[1]}), b = seal({r[2], r[3]}), c = seal({r[4], r[5]});
  struct Case {
    const char* name;
    std::vector<json::Value> seals;
    std::vector<std::string> expected;
  };
  // Signed with intact already false, so the seal itself is valid; the two entries below are
  // altered after signing instead.
  json::Value broken = seal({r[2], r[3]}, false);
  json::Value forged = b;
  forged.member("count") = 3;
  json::Value other_key = b;
  other_key.member("key_id") = "0123456789abcdef";
  // A finding names the first id of the segment it concerns. In the gap case a ends at id 2 and c
  // begins at 5, so the report is on 5. Without a, segment b does not start from GENESIS and is
  // reported, while c still follows b. An entry whose key_id names another key gives no finding as
  // long as its links hold.
  const Case cases[] = {
      {"in order", {a, b, c}, {}},
      {"given in descending order", {c, b, a}, {}},
      {"a gap",
       {a, c},
       {"missing 5: archive segment #5\u2013#6 does not continue the segment before it — rows "
        "were removed without being archived"}},
      {"not from genesis",
       {b, c},
       {"missing 3: archive segment #3\u2013#4 does not continue the segment before it — rows "
        "were removed without being archived"}},
      {"sealed broken",
       {a, broken, c},
       {"archived-broken 3: archive segment #3\u2013#4 was sealed with a broken chain — rows in "
        "it had been changed, removed or reordered before they were archived"}},
      {"seal altered",
       {a, forged, c},
       {"forged 3: archive segment #3\u2013#4 carries a seal this instance's key did not make"}},
      {"seal under another key", {a, other_key, c}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ac::ChainCheck check(std::string(ac::GENESIS), std::string(TEST_KEY));
    ac::check_segments(check, k.seals);
    EXPECT_EQ(findings(check.report()), k.expected);
  }
}

// `data` read `piece` bytes at a time.
ac::GunzipStream::Source piecewise(const std::string& data, std::size_t piece) {
  // `at` belongs to the lambda, so each new source starts again at byte 0. `data` is held by
  // reference and must outlive the source. At the end of the data it returns 0.
  return [&data, piece, at = std::size_t{0}](char* buf, std::size_t n) mutable {
    const std::size_t take = std::min({n, piece, data.size() - at});
    std::memcpy(buf, data.data() + at, take);
    at += take;
    return take;
  };
}

// The text GunzipStream unpacks (read 13 bytes at a time) or "error: " and its reason.
std::string stream_text(const std::string& data, std::size_t piece, int& reopened) {
  // The third argument runs when the stream has to start over; it counts the restart and supplies
  // a fresh source.
  ac::GunzipStream stream(piecewise(data, piece), std::nullopt, [&] {
    ++reopened;
    return piecewise(data, piece);
  });
  std::string out;
  char buf[13];
  try {
    while (std::size_t got = stream.read(buf, sizeof buf)) out.append(buf, got);
  } catch (const ac::SegmentError& e) {
    // Text unpacked before the failure is dropped, so the result compares with gunzip, which
    // returns nothing when it throws.
    return std::string("error: ") + e.what();
  }
  return out;
}

TEST(Gunzip, UnpacksOrFailsAsZlibDoesWholeOrStreamed) {
  const std::string text = R"({"format":"vantrel-audit-segment"})"
                           "\n{\"id\":1}\n";
  const std::string good = gzip_text(text);
  auto with = [&](std::size_t at, char v) {
    std::string s = good;
    s[at] = v;
    return s;
  };
  // A member naming its file and carrying a header CRC.
  const std::string named =
      std::string("\x1f\x8b\x08\x0a\0\0\0\0\0\xff", 10) + "t.jsonl" + std::string(1, '\0');
  // The header CRC is the low 16 bits of the CRC-32 over the header bytes before it, the name and
  // its closing zero included, stored low byte first.
  const std::uint32_t named_crc =
      crc32(0, reinterpret_cast<const Bytef*>(named.data()), static_cast<uInt>(named.size()));
  std::string with_name = named;
  with_name.push_back(static_cast<char>(named_crc & 0xff));
  with_name.push_back(static_cast<char>((named_crc >> 8) & 0xff));
  const std::string with_name_bad = with_name.substr(0, with_name.size() - 1) + "\x7f";
  const std::string body = good.substr(10);
  std::string bad_crc = good;
  // The last eight bytes are the CRC-32 and then the length, low byte first. This flips a bit in
  // the CRC's lowest byte; bad_length flips one in the length's highest.
  bad_crc[good.size() - 8] = static_cast<char>(bad_crc[good.size() - 8] ^ 1);
  std::string bad_length = good;
  bad_length[good.size() - 1] = static_cast<char>(bad_length[good.size() - 1] ^ 1);
  // A final stored block of length 5 whose check field should be the complement, fa ff, but is 00
  // 00.
  const std::string stored_bad = good.substr(0, 10) + std::string("\x01\x05\x00\x00\x00", 5) +
                                 "hello" + good.substr(good.size() - 8);
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  };
  // Whatever follows a complete member is read as the next member's header: two zero bytes fail
  // its check, while a single byte is too short to judge and counts as cut off. Empty data unpacks
  // to empty text here, although read_segment refuses it.
  const Case cases[] = {
      {"one member", good, text},
      {"two members", good + gzip_text("{\"id\":2}\n"), text + "{\"id\":2}\n"},
      {"a named member with its header CRC", with_name + body, text},
      {"no data", "", ""},
      {"not gzip", "plain text", "error: gzip: incorrect header check"},
      {"one byte", "\x1f", "error: the gzip data ends before its end marker"},
      {"another method", with(2, 7), "error: gzip: unknown compression method"},
      {"a reserved flag", with(3, 0x20), "error: gzip: unknown header flags set"},
      {"a wrong header CRC", with_name_bad + body, "error: gzip: header crc mismatch"},
      {"a wrong CRC-32", bad_crc, "error: gzip: incorrect data check"},
      {"a wrong length", bad_length, "error: gzip: incorrect length check"},
      {"cut short", good.substr(0, good.size() - 3),
       "error: the gzip data ends before its end marker"},
      {"zero bytes after a member", good + std::string(2, '\0'),
       "error: gzip: incorrect header check"},
      {"one byte after a member", good + "x", "error: the gzip data ends before its end marker"},
      {"a second member damaged", good + bad_crc, "error: gzip: incorrect data check"},
      {"a block of the reserved type", good.substr(0, 10) + "\x07" + good.substr(11),
       "error: gzip: invalid block type"},
      {"stored block lengths that disagree", stored_bad,
       "error: gzip: invalid stored block lengths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(ac::gunzip(c.data, std::nullopt), c.want);
    } catch (const ac::SegmentError& e) {
      EXPECT_EQ(std::string("error: ") + e.what(), c.want);
    }
    const bool damaged = c.want.starts_with("error: ");
    // Single bytes split the header, trailer and member borders at each place; 65,536 exceeds
    // these inputs, so the piece size no longer splits them.
    for (std::size_t piece : {1, 7, 1 << 16}) {
      int reopened = 0;
      EXPECT_EQ(stream_text(c.data, piece, reopened), c.want) << piece;
      // zlib reads the data a second time only when ISA-L could not.
      EXPECT_EQ(reopened, damaged ? 1 : 0) << piece;
    }
  }
}

}  // namespace
