#include "support/audit_issuer.h"

#include <openssl/evp.h>
#include <zip.h>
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

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey private_key(const std::string& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
  if (!key) throw std::runtime_error("ed25519 key");
  return key;
}

std::string sha_hex(const std::string& bytes) { return crypto::hex(crypto::sha256(bytes)); }

}  // namespace

json::Value make_row(std::int64_t id, const std::string& prev_hash, json::Value detail,
                     const std::string& action, json::Value actor) {
  json::Object row;
  row.set("id", id);
  row.set("ts", "2025-06-01T09:00:00Z");
  row.set("action", action);
  row.set("actor", std::move(actor));
  row.set("detail", std::move(detail));
  row.set("prev_hash", prev_hash);
  json::Value out(std::move(row));
  rehash(out);
  return out;
}

void rehash(json::Value& row) { row.member("row_hash") = ac::row_hash(row, row["prev_hash"]); }

void relink(json::Array& rows, std::size_t from) {
  for (std::size_t i = from + 1; i < rows.size(); ++i) {
    rows[i].member("prev_hash") = rows[i - 1]["row_hash"];
    rehash(rows[i]);
  }
}

void redact(json::Value& row, const std::string& key, json::Value new_detail) {
  const std::string original = ac::original_digest(row, key);
  row.member("actor") = "[erased]";
  row.member("detail") = std::move(new_detail);
  json::Value tomb = ac::tombstone(row, original, key, "2025-06-01T11:30:00Z", "erasure-7");
  row.member("detail").member("_redacted") = std::move(tomb);
}

json::Value make_anchor(const json::Value& checkpoint_row, const std::string& key,
                        const std::string& at) {
  json::Object anchor;
  anchor.set("id", checkpoint_row["id"]);
  anchor.set("row_hash", checkpoint_row["row_hash"]);
  anchor.set("at", at);
  anchor.set("key_id", ac::key_id(key));
  json::Value out(std::move(anchor));
  out.member("sig") = ac::sign(key, out);
  return out;
}

Chain::Chain(std::string key, std::int64_t first_id)
    : key_(std::move(key)), next_id_(first_id), head_(ac::GENESIS) {}

json::Value Chain::append(json::Value row) {
  head_ = row["row_hash"].as_string();
  ++next_id_;
  rows_.push_back(row);
  return row;
}

json::Value Chain::row(json::Value detail) {
  if (!rows_.empty()) head_ = rows_.back()["row_hash"].as_string();
  if (detail.is_null()) {
    json::Object d;
    d.set("n", next_id_);
    d.set("note", "row " + std::to_string(next_id_));
    detail = std::move(d);
  }
  return append(make_row(next_id_, head_, std::move(detail)));
}

json::Value Chain::checkpoint(const std::string& at) {
  if (!rows_.empty()) head_ = rows_.back()["row_hash"].as_string();
  json::Object detail;
  detail.set("head_id", rows_.empty() ? json::Value() : rows_.back()["id"]);
  detail.set("head_hash", head_);
  detail.set("at", at);
  detail.set("key_id", ac::key_id(key_));
  json::Value d(std::move(detail));
  d.member("sig") = ac::sign(key_, ac::checkpoint_body(d));
  return append(make_row(next_id_, head_, std::move(d), std::string(ac::CHECKPOINT_ACTION),
                         json::Value("audit")));
}

Ed25519Key::Ed25519Key(std::uint8_t seed) : private_seed_(32, static_cast<char>(seed)) {}

std::string Ed25519Key::public_key() const {
  Pkey key = private_key(private_seed_);
  std::string out(32, '\0');
  std::size_t n = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &n) !=
      1) {
    throw std::runtime_error("ed25519 public key");
  }
  out.resize(n);
  return out;
}

std::string Ed25519Key::fingerprint() const { return sha_hex(public_key()); }

std::string Ed25519Key::sign(const std::string& message) const {
  Pkey key = private_key(private_seed_);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  std::size_t n = sig.size();
  static const unsigned char EMPTY = 0;
  const unsigned char* msg =
      message.empty() ? &EMPTY : reinterpret_cast<const unsigned char*>(message.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, msg,
                     message.size()) != 1) {
    throw std::runtime_error("ed25519 sign");
  }
  sig.resize(n);
  return sig;
}

json::Value Ed25519Key::published(const std::string& kid, json::Object extra) const {
  json::Object key;
  key.set("fingerprint", fingerprint());
  key.set("kid", kid);
  key.set("status", "active");
  for (auto& [k, v] : extra) key.set(k, v);
  return key;
}

std::string base64url(const std::string& bytes) {
  return crypto::base64_encode(bytes, crypto::Base64Padding::unpadded, crypto::Base64Alphabet::url);
}

namespace {

// Deflates the pieces `next` hands out (empty: the end) into one gzip member.
std::string gzip_stream(int level, const std::function<std::string_view()>& next) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  for (;;) {
    std::string_view piece = next();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    const int flush = piece.empty() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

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
  bool head_given = head.empty();
  return gzip_stream(1, [&]() -> std::string_view {
    if (!head_given) {
      head_given = true;
      return head;
    }
    std::size_t n = std::min(left, spaces.size());
    left -= n;
    return std::string_view(spaces).substr(0, n);
  });
}

std::string rows_text(const json::Array& rows) {
  std::string out;
  for (const json::Value& row : rows) {
    json::append_canonical(out, ac::chain_row(row));
    out.push_back('\n');
  }
  return out;
}

void sign_manifest(json::Value& manifest, const std::string& key) {
  manifest.member("key_id") = ac::key_id(key);
  manifest.as_object().erase("signature");
  manifest.member("signature") = ac::sign(key, manifest);
}

void attest(json::Value& manifest, const Ed25519Key& key, const std::string& kid) {
  json::Value body =
      ac::unsigned_record(ac::unsigned_record(manifest, "signature"), ac::ATTESTATION_FIELD);
  json::Object att;
  att.set("alg", "Ed25519");
  att.set("public_key", base64url(key.public_key()));
  att.set("sig", base64url(key.sign(ac::canonical(body))));
  att.set("fingerprint", key.fingerprint());
  att.set("kid", kid);
  manifest.member(ac::ATTESTATION_FIELD) = json::Value(std::move(att));
}

void recount_rows(BundleFiles& files) {
  const std::string& text = files.members.at(std::string(ac::ROWS_FILE));
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) ++count;
  }
  files.manifest.member("rows").member("sha256") = sha_hex(text);
  files.manifest.member("rows").member("count") = count;
}

BundleFiles Issue::build() const {
  BundleFiles files;
  files.members[std::string(ac::ROWS_FILE)] = rows_text(live);

  json::Array seals, missing;
  json::Object archive_files;
  for (const SegmentPlan& plan : segments) {
    ac::WrittenSegment seg = ac::write_segment(plan.rows, json::Value(created_at));
    const std::string digest = sha_hex(seg.bytes);
    json::Object seal;
    seal.set("first_id", seg.header["first_id"]);
    seal.set("last_id", seg.header["last_id"]);
    seal.set("count", seg.header["count"]);
    seal.set("first_prev_hash", seg.header["first_prev_hash"]);
    seal.set("last_hash", seg.header["last_hash"]);
    seal.set("digest", digest);
    seal.set("intact", plan.intact);
    seal.set("key_id", ac::key_id(key));
    json::Value s(std::move(seal));
    s.member("sig") = ac::sign(key, s);
    seals.push_back(std::move(s));
    if (plan.include_file) {
      std::string name = plan.member.empty()
                             ? "archive/seg-" + seg.header["first_id"].integer_text() + "-" +
                                   seg.header["last_id"].integer_text() + ".jsonl.gz"
                             : plan.member;
      archive_files.set(digest, name);
      files.members[name] = std::move(seg.bytes);
    } else {
      missing.push_back(digest);
    }
  }

  json::Array checkpoints;
  for (const json::Value& row : live) {
    if (row["action"] == json::Value(ac::CHECKPOINT_ACTION)) {
      json::Object entry;
      entry.set("id", row["id"]);
      entry.set("head_id", row["detail"]["head_id"]);
      entry.set("at", row["detail"]["at"]);
      checkpoints.push_back(std::move(entry));
    }
  }

  json::Object evidence_files;
  for (const auto& [name, content] : evidence) {
    evidence_files.set(name, sha_hex(content));
    files.members[name] = content;
  }

  json::Value m = json::Value::object();
  m.member("format") = ac::BUNDLE_FORMAT;
  m.member("created_at") = created_at;
  m.member("generator") = "vantrel 9.4.1";
  m.member("retention").member("days") = 400;
  m.member("rows").member("sha256") = sha_hex(files.members[std::string(ac::ROWS_FILE)]);
  m.member("rows").member("count") = live.size();
  m.member("chain").member("head_id") = live.empty() ? json::Value() : live.back()["id"];
  m.member("chain").member("head_hash") = live.empty() ? json::Value() : live.back()["row_hash"];
  m.member("checkpoints") = std::move(checkpoints);
  m.member("archive").member("segments") = std::move(seals);
  m.member("archive").member("files") = std::move(archive_files);
  m.member("archive").member("missing") = std::move(missing);
  if (anchor) m.member("anchor") = *anchor;
  m.member("evidence").member("files") = std::move(evidence_files);
  if (sign) m.member("key_id") = ac::key_id(key);
  if (attest_with) attest(m, *attest_with);
  if (sign) sign_manifest(m, key);
  files.manifest = std::move(m);
  return files;
}

void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members,
               const ZipOptions& options) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : members) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip_file_add failed for " + name);
    }
    if (options.store)
      zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("zip_close failed");
  }
}

void write_bundle(const std::filesystem::path& path, const BundleFiles& files,
                  const ZipOptions& options) {
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back(std::string(ac::MANIFEST_FILE), json::write_compact(files.manifest));
  auto rows = files.members.find(std::string(ac::ROWS_FILE));
  if (rows != files.members.end()) members.emplace_back(rows->first, rows->second);
  for (const auto& dir : files.directories) members.emplace_back(dir, "");
  for (const auto& [name, data] : files.members) {
    if (name != ac::ROWS_FILE) members.emplace_back(name, data);
  }
  write_zip(path, members, options);
}

void patch_declared_size(const std::filesystem::path& path, const std::string& member,
                         std::uint32_t size) {
  std::string bytes;
  {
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
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  bool patched = false;
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x01\x02") != 0) continue;
    std::uint32_t name_len = u16(at + 28);
    if (bytes.compare(at + 46, name_len, member) != 0 || name_len != member.size()) continue;
    put32(at + 24, size);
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
    out.push_back(f["kind"].as_string() + " " + json::write_compact(f["id"]) + ": " +
                  f["message"].as_string());
  }
  return out;
}

}  // namespace vantrel::testing
