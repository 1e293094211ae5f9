/*
 * Builds audit rows, gzip data and ZIP files for tests, and alters them in controlled ways. Row
 * helpers work on JSON values in memory, recount_rows() brings a manifest back in line with its
 * edited rows, and the write functions put the result on disk. patch_declared_size() comes last,
 * as it edits a ZIP already written. Nothing here renews a manifest's signature, so edits that
 * must stay signed need signing again afterwards.
 */
#include "support/audit_issuer.h"

#include <zlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "vantrel/auditchain/constants.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/auditchain/segment.h"
#include "vantrel/crypto/base64.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {

namespace ac = vantrel::auditchain;

namespace {

std::string sha_hex(const std::string& bytes) { return crypto::hex(crypto::sha256(bytes)); }

}  // namespace

json::Value make_row(std::int64_t id, const std::string& prev_hash, json::Value detail,
                     const std::string& action, json::Value actor) {
  return ac::make_row(id, prev_hash, std::move(detail), action, std::move(actor), TEST_ROW_TS);
}

// rows[from] itself is not rehashed, so its row_hash must already be current. With four rows and
// from = 1, rows 2 and 3 are redone. The walk goes upwards because each prev_hash copies the
// row_hash recomputed one step before.
void relink(json::Array& rows, std::size_t from) {
  for (std::size_t i = from + 1; i < rows.size(); ++i) {
    rows[i].member("prev_hash") = rows[i - 1]["row_hash"];
    rehash(rows[i]);
  }
}

void redact(json::Value& row, const std::string& key, json::Value new_detail) {
  // The digest of the original content has to be taken before actor and detail are overwritten
  // below.
  const std::string original = ac::original_digest(row, key);
  row.member("actor") = "[erased]";
  row.member("detail") = std::move(new_detail);
  json::Value tomb = ac::tombstone(row, original, key, "2025-06-01T11:30:00Z", "erasure-7");
  // The tombstone is made from the row with its new content and added last, so new_detail must be
  // an object that can take the extra member. row_hash is not assigned here.
  row.member("detail").member("_redacted") = std::move(tomb);
}

// A null detail is replaced by one that names the row's own id: with next_id() at 5 it is n = 5
// and note = "row 5". The qualified call at the end reaches the base class's row(), which this
// overload hides.
json::Value Chain::row(json::Value detail) {
  if (detail.is_null()) {
    json::Object d;
    d.set("n", next_id());
    d.set("note", "row " + std::to_string(next_id()));
    detail = std::move(d);
  }
  return auditchain::Chain::row(std::move(detail), "agent.run", json::Value("ops"), TEST_ROW_TS);
}

std::string base64url(const std::string& bytes) {
  return crypto::base64_encode(bytes, crypto::Base64Padding::unpadded, crypto::Base64Alphabet::url);
}

namespace {

// Deflates the pieces `next` hands out (empty: the end) into one gzip member.
std::string gzip_stream(int level, const std::function<std::string_view()>& next) {
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own format.
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  for (;;) {
    std::string_view piece = next();
    // zlib reads the piece in place, so its bytes must stay valid until next() is called again.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    const int flush = piece.empty() ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may hold more output, so it is called again with the same
    // flush. After the last piece it must also go on until Z_STREAM_END, or the trailer could be
    // missing.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  // rc is that of the finishing call. It is checked after deflateEnd so that the throw does not
  // leak zlib's state.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

// The flag makes the second call return an empty piece, which ends the stream. Empty text ends it
// at once and still gives a valid gzip member.
std::string gzip(const std::string& text) {
  bool given = false;
  return gzip_stream(9, [&]() -> std::string_view {
    if (given || text.empty()) return {};
    given = true;
    return text;
  });
}

std::string gzip_padded(const std::string& head, std::size_t total) {
  const std::string spaces(1 << 20, ' ');
  std::size_t left = total > head.size() ? total - head.size() : 0;
  // An empty head counts as given, since handing it out would end the stream before any spaces.
  bool head_given = head.empty();
  return gzip_stream(1, [&]() -> std::string_view {
    if (!head_given) {
      head_given = true;
      return head;
    }
    // A 5-byte head with a total of 3 MiB is followed by pieces of 1048576, 1048576 and 1048571
    // spaces, then an empty one that ends the stream. A total no larger than the head adds no
    // padding, and the head is not cut.
    std::size_t n = std::min(left, spaces.size());
    left -= n;
    return std::string_view(spaces).substr(0, n);
  });
}

void recount_rows(BundleFiles& files) {
  const std::string& text = files.members.at(std::string(ac::ROWS_FILE));
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Blank lines are not counted as rows, though the hash below covers the text exactly as it
    // stands, blank lines included.
    if (line.find_first_not_of(" \t\r") != std::string::npos) ++count;
  }
  files.manifest.member("rows").member("sha256") = sha_hex(text);
  files.manifest.member("rows").member("count") = count;
}

void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members,
               const ZipOptions& options) {
  const std::string bytes = ac::zip_bytes(members, options);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The flush brings out write errors still hidden by buffering, and it also fails when the file
  // could not be opened.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_bundle(const std::filesystem::path& path, const BundleFiles& files,
                  const ZipOptions& options) {
  const std::string bytes = ac::bundle_zip(files, options);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void patch_declared_size(const std::filesystem::path& path, const std::string& member,
                         std::uint32_t size) {
  std::string bytes;
  {
    // The inner scope closes the input before the same path is truncated for writing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // ZIP fields are little-endian: 0x01020304 is stored as the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  bool patched = false;
  // Looks for central directory headers by signature at each offset. Their fixed part is 46 bytes
  // and the name follows it. The loop goes on after a match, so entries sharing the name are all
  // patched.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x01\x02") != 0) continue;
    std::uint32_t name_len = u16(at + 28);
    if (bytes.compare(at + 46, name_len, member) != 0 || name_len != member.size()) continue;
    put32(at + 24, size);
    // Offset 42 of the central header holds the position of the local header, whose uncompressed
    // size is at 22. A local header at 100 is thus patched at 122. The compressed data and its
    // checksum stay as they were.
    put32(u32(at + 42) + 22, size);
    patched = true;
  }
  if (!patched) throw std::runtime_error("no such member to patch: " + member);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> findings(const json::Value& report) {
  std::vector<std::string> out;
  for (const json::Value& f : report["findings"].as_array()) {
    // The id goes through the JSON writer, so a number or null prints as well as a string.
    out.push_back(f["kind"].as_string() + " " + json::write_compact(f["id"]) + ": " +
                  f["message"].as_string());
  }
  return out;
}

}  // namespace vantrel::testing
