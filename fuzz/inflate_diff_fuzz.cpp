// Fuzzes the ISA-L inflater against zlib on the same bytes. The first byte picks the format
// (bit 0: raw deflate or gzip members) and how the input and output are cut into pieces
// (bits 1-3 and 4-6); the rest is the data.
//   - vc::Inflater and zlib, each driven as its caller drives it (a ZIP member: one raw
//     deflate stream, bytes after its final block unread; a segment: gzip members one after
//     another, anything after a member another member or damage), must both unpack the data
//     to the same bytes or both refuse it, and what ISA-L returned before refusing must agree
//     with zlib's bytes as far as both go.
//   - For gzip, auditchain::gunzip (ISA-L, zlib deciding when ISA-L cannot) must give the text
//     or the reason zlib alone gives, to the character.
// A disagreement aborts. One is known and let pass: ISA-L takes Huffman codes that leave part
// of their code space unused when the data never reaches that part, where zlib refuses the
// whole block ("invalid code lengths set", "invalid literal/lengths set", "invalid distances
// set": the reasons zlib gives for a code set it cannot build).
//   Output is capped at 1 MiB, which also exercises the unpacking limit.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/auditchain/segment.h"
#include "vantrel/compress/inflate.h"

namespace ac = vantrel::auditchain;
namespace vc = vantrel::compress;

namespace {

constexpr std::size_t LIMIT = 1 << 20;

struct Outcome {
  std::string out;
  bool ok = false;
  std::string reason;  // zlib's message, when it refused
  bool capped = false;
};

// zlib as libzip reads a member (raw deflate, trailing bytes unread) or as the segment reader
// reads gzip data (members one after another).
Outcome by_zlib(std::string_view data, bool gzip) {
  Outcome o;
  if (gzip && data.empty()) {
    o.ok = true;
    return o;
  }
  z_stream z{};
  if (inflateInit2(&z, gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buf[1 << 14];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    o.out.append(buf, sizeof buf - z.avail_out);
    if (o.out.size() > LIMIT) {
      o.capped = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (!gzip || z.avail_in == 0) {
        o.ok = true;
        break;
      }
      inflateReset(&z);
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      o.reason = "ends early";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      o.reason = z.msg != nullptr ? z.msg : "error";
      break;
    }
  }
  inflateEnd(&z);
  return o;
}

Outcome by_isal(std::string_view data, bool gzip, std::size_t piece, std::size_t room) {
  Outcome o;
  vc::Inflater inflater(gzip ? vc::Format::gzip : vc::Format::deflate);
  std::string buf(room, '\0');
  std::size_t at = 0;
  try {
    for (;;) {
      if (inflater.needs_input()) {
        if (at == data.size()) break;
        const std::size_t take = std::min(piece, data.size() - at);
        inflater.give(data.substr(at, take));
        at += take;
      }
      const std::size_t got = inflater.inflate(buf.data(), buf.size());
      o.out.append(buf.data(), got);
      if (o.out.size() > LIMIT) {
        o.capped = true;
        return o;
      }
      if (got == 0 && !inflater.needs_input()) break;
    }
    o.ok = inflater.at_end();
  } catch (const vc::InflateError&) {
  }
  return o;
}

[[noreturn]] void disagree(const char* what, const Outcome& isal, const Outcome& zlib) {
  std::fprintf(stderr, "%s\n  isal: ok=%d %zu bytes\n  zlib: ok=%d %zu bytes (%s)\n", what, isal.ok,
               isal.out.size(), zlib.ok, zlib.out.size(), zlib.reason.c_str());
  std::abort();
}

bool incomplete_code(const Outcome& zlib) {
  return zlib.reason == "invalid code lengths set" ||
         zlib.reason == "invalid literal/lengths set" || zlib.reason == "invalid distances set";
}

// What the segment reader gives: its text, or its reason.
std::string gunzip_outcome(std::string_view data) {
  try {
    return "|" + ac::gunzip(data, LIMIT);
  } catch (const ac::SegmentError& e) {
    return std::string("!") + e.what();
  }
}

// The same from zlib alone.
std::string zlib_gunzip_outcome(const Outcome& z) {
  if (z.capped) return "!it unpacks to more than 1,048,576 bytes";
  if (z.ok) return "|" + z.out;
  if (z.reason == "ends early") return "!the gzip data ends before its end marker";
  return "!gzip: " + z.reason;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const bool gzip = (bytes[0] & 1) != 0;
  static constexpr std::size_t PIECES[] = {1, 2, 3, 7, 64, 1000, 4096, 1 << 20};
  const std::size_t piece = PIECES[(bytes[0] >> 1) & 7];
  const std::size_t room = PIECES[(bytes[0] >> 4) & 7];
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  const Outcome zlib = by_zlib(data, gzip);
  const Outcome isal = by_isal(data, gzip, piece, room);
  if (zlib.capped || isal.capped) {
    // Past the cap both must still agree on every byte either produced.
    const std::size_t n = std::min(zlib.out.size(), isal.out.size());
    if (zlib.out.compare(0, n, isal.out, 0, n) != 0) disagree("different bytes", isal, zlib);
  } else if (isal.ok != zlib.ok) {
    if (!(isal.ok && incomplete_code(zlib))) disagree("one refuses, one unpacks", isal, zlib);
  } else if (isal.ok) {
    if (isal.out != zlib.out) disagree("different bytes", isal, zlib);
  } else {
    const std::size_t n = std::min(zlib.out.size(), isal.out.size());
    if (zlib.out.compare(0, n, isal.out, 0, n) != 0) disagree("different bytes before", isal, zlib);
  }

  if (gzip) {
    const std::string got = gunzip_outcome(data);
    const std::string want = zlib_gunzip_outcome(zlib);
    if (got != want && !(incomplete_code(zlib) && got.starts_with("|"))) {
      std::fprintf(stderr, "gunzip gave %.80s\nzlib gives %.80s\n", got.c_str(), want.c_str());
      std::abort();
    }
  }
  return 0;
}
