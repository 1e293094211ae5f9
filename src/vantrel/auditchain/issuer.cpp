/*
 * Builds audit evidence: rows linked by hash, signed checkpoints and anchors, and a bundle with
 * its manifest, packed as a zip. A Chain makes the rows, Issue::build turns live rows and segments
 * into files plus a manifest that lists their digests, and bundle_zip writes them out. Order
 * matters throughout: a digest is taken from the finished bytes, and a signature covers only what
 * its record holds at that moment, so it is added last.
 */
#include "vantrel/auditchain/issuer.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "vantrel/auditchain/constants.h"
#include "vantrel/auditchain/row.h"
#include "vantrel/auditchain/segment.h"
#include "vantrel/crypto/base64.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace vantrel::auditchain {

namespace {

std::string sha_hex(const std::string& bytes) { return crypto::hex(crypto::sha256(bytes)); }

std::string base64url(const std::string& bytes) {
  return crypto::base64_encode(bytes, crypto::Base64Padding::unpadded, crypto::Base64Alphabet::url);
}

struct SourceFree {
  // libzip counts references to a source; this drops one, and the source goes away with the last.
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

json::Value make_row(std::int64_t id, const std::string& prev_hash, json::Value detail,
                     const std::string& action, json::Value actor, const std::string& ts) {
  json::Object row;
  row.set("id", id);
  row.set("ts", ts);
  row.set("action", action);
  row.set("actor", std::move(actor));
  row.set("detail", std::move(detail));
  row.set("prev_hash", prev_hash);
  json::Value out(std::move(row));
  // Runs once the other members are in place, because the hash is computed from them.
  rehash(out);
  return out;
}

// Uses the prev_hash the row states. After an edit this makes the row match itself again, but a
// following row still states the old hash, so a changed hash breaks the link there.
void rehash(json::Value& row) { row.member("row_hash") = row_hash(row, row["prev_hash"]); }

json::Value make_anchor(const json::Value& checkpoint_row, const std::string& key,
                        const std::string& at) {
  json::Object anchor;
  anchor.set("id", checkpoint_row["id"]);
  anchor.set("row_hash", checkpoint_row["row_hash"]);
  anchor.set("at", at);
  anchor.set("key_id", key_id(key));
  json::Value out(std::move(anchor));
  // The right side is evaluated first, so the signature covers the id, hash, time and key id but
  // not itself.
  out.member("sig") = sign(key, out);
  return out;
}

Chain::Chain(std::string key, std::int64_t first_id)
    : key_(std::move(key)), next_id_(first_id), head_(GENESIS) {}

json::Value Chain::append(json::Value row) {
  head_ = row["row_hash"].as_string();
  // Expects a row that was made with next_id_, so that the next id follows on from it.
  ++next_id_;
  rows_.push_back(row);
  return row;
}

json::Value Chain::row(json::Value detail, const std::string& action, json::Value actor,
                       const std::string& ts) {
  // Read again from the stored row, so if that row has been changed and rehashed, the new one
  // links to its current hash.
  if (!rows_.empty()) head_ = rows_.back()["row_hash"].as_string();
  return append(make_row(next_id_, head_, std::move(detail), action, std::move(actor), ts));
}

json::Value Chain::checkpoint(const std::string& at, const std::string& ts) {
  if (!rows_.empty()) head_ = rows_.back()["row_hash"].as_string();
  json::Object detail;
  // Null for a checkpoint that opens the chain. After rows 1 and 2, the checkpoint gets id 3 and
  // names 2 as its head.
  detail.set("head_id", rows_.empty() ? json::Value() : rows_.back()["id"]);
  // The same value becomes the row's prev_hash below, and check_checkpoint requires the two to be
  // equal.
  detail.set("head_hash", head_);
  detail.set("at", at);
  detail.set("key_id", key_id(key_));
  json::Value d(std::move(detail));
  d.member("sig") = sign(key_, checkpoint_body(d));
  return append(make_row(next_id_, head_, std::move(d), std::string(CHECKPOINT_ACTION),
                         json::Value("audit"), ts));
}

std::string rows_text(const json::Array& rows) {
  std::string out;
  for (const json::Value& row : rows) {
    json::append_canonical(out, chain_row(row));
    // The last row gets a newline too, and no rows give an empty text.
    out.push_back('\n');
  }
  return out;
}

void sign_manifest(json::Value& manifest, const std::string& key) {
  manifest.member("key_id") = key_id(key);
  // An earlier signature is removed first, so signing again does not cover the old one. The key id
  // and any attestation are covered.
  manifest.as_object().erase("signature");
  manifest.member("signature") = sign(key, manifest);
}

void attest(json::Value& manifest, const crypto::Ed25519Signer& key, const std::string& kid) {
  // Both the signature and any earlier attestation are left out of the attested body, so adding a
  // signature afterwards does not change what was attested.
  json::Value body = unsigned_record(unsigned_record(manifest, "signature"), ATTESTATION_FIELD);
  json::Object att;
  att.set("alg", "Ed25519");
  att.set("public_key", base64url(key.public_key()));
  att.set("sig", base64url(key.sign(canonical(body))));
  att.set("fingerprint", key.fingerprint());
  att.set("kid", kid);
  manifest.member(ATTESTATION_FIELD) = json::Value(std::move(att));
}

json::Value published_key(const crypto::Ed25519Signer& key, const std::string& kid,
                          json::Object extra) {
  json::Object entry;
  entry.set("fingerprint", key.fingerprint());
  entry.set("kid", kid);
  entry.set("status", "active");
  // The extras are set last, so a status given there takes the place of active.
  for (auto& [k, v] : extra) entry.set(k, v);
  return json::Value(std::move(entry));
}

BundleFiles Issue::build() const {
  BundleFiles files;
  files.members[std::string(ROWS_FILE)] = rows_text(live);

  json::Array seals, missing;
  json::Object archive_files;
  for (const SegmentPlan& plan : segments) {
    WrittenSegment seg = write_segment(plan.rows, json::Value(created_at));
    // Taken before the bytes are moved into the file list below.
    const std::string digest = sha_hex(seg.bytes);
    json::Object seal;
    seal.set("first_id", seg.header["first_id"]);
    seal.set("last_id", seg.header["last_id"]);
    seal.set("count", seg.header["count"]);
    seal.set("first_prev_hash", seg.header["first_prev_hash"]);
    seal.set("last_hash", seg.header["last_hash"]);
    seal.set("digest", digest);
    // Copied from the plan; nothing here tests whether the segment really is intact.
    seal.set("intact", plan.intact);
    seal.set("key_id", key_id(key));
    json::Value s(std::move(seal));
    // Qualified because the member named sign, the flag tested further down, would hide the
    // function.
    s.member("sig") = auditchain::sign(key, s);
    seals.push_back(std::move(s));
    if (plan.include_file) {
      // Without a name in the plan, rows 1 to 50 become archive/seg-1-50.jsonl.gz.
      std::string name = plan.member.empty()
                             ? "archive/seg-" + seg.header["first_id"].integer_text() + "-" +
                                   seg.header["last_id"].integer_text() + ".jsonl.gz"
                             : plan.member;
      archive_files.set(digest, name);
      files.members[name] = std::move(seg.bytes);
    } else {
      // The seal stays in the segment list even when the file is left out; its digest is recorded
      // as missing instead.
      missing.push_back(digest);
    }
  }

  json::Array checkpoints;
  // Lists checkpoints among the live rows only; those inside segments do not appear.
  for (const json::Value& row : live) {
    if (row["action"] == json::Value(CHECKPOINT_ACTION)) {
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
  m.member("format") = BUNDLE_FORMAT;
  m.member("created_at") = created_at;
  m.member("generator") = generator;
  m.member("retention").member("days") = retention_days;
  // Hashes the stored text itself, so the digest matches the bytes that go into the bundle.
  m.member("rows").member("sha256") = sha_hex(files.members[std::string(ROWS_FILE)]);
  m.member("rows").member("count") = live.size();
  m.member("chain").member("head_id") = live.empty() ? json::Value() : live.back()["id"];
  m.member("chain").member("head_hash") = live.empty() ? json::Value() : live.back()["row_hash"];
  m.member("checkpoints") = std::move(checkpoints);
  m.member("archive").member("segments") = std::move(seals);
  m.member("archive").member("files") = std::move(archive_files);
  m.member("archive").member("missing") = std::move(missing);
  if (anchor) m.member("anchor") = *anchor;
  m.member("evidence").member("files") = std::move(evidence_files);
  // These three steps depend on their order. The attestation covers the key id, so that is set
  // first, and the signature covers the attestation, so it comes last. Changing the manifest after
  // this would break both.
  if (sign) m.member("key_id") = key_id(key);
  if (attest_with) attest(m, *attest_with, kid);
  if (sign) sign_manifest(m, key);
  files.manifest = std::move(m);
  return files;
}

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members,
                      const ZipOptions& options) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) throw std::runtime_error("zip: cannot make a buffer");
  zip_t* za = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (za == nullptr) throw std::runtime_error("zip: cannot open the buffer");
  zip_source_keep(buffer.get());  // it outlives the archive, which frees one reference
  for (const auto& [name, data] : members) {
    // A name ending in a slash becomes a directory entry, and any data given with it is ignored.
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The final 0 leaves ownership with the caller, and libzip reads the data only in zip_close,
    // so members must stay alive until then.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    const zip_int64_t index =
        src == nullptr ? -1 : zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds, so after a failure it has to be
      // freed here.
      if (src != nullptr) zip_source_free(src);
      zip_discard(za);
      throw std::runtime_error("zip: cannot add " + name);
    }
    if (options.store)
      zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) {
    // A failed close leaves the archive open, so it still has to be discarded.
    zip_discard(za);
    throw std::runtime_error("zip: cannot finish the archive");
  }
  // The finished zip is read back from the buffer, which is still there because of the extra
  // reference taken above.
  if (zip_source_open(buffer.get()) != 0) throw std::runtime_error("zip: cannot read back");
  std::string out;
  char chunk[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
    // A negative count is an error and 0 is the end of the data.
    if (n < 0) {
      zip_source_close(buffer.get());
      throw std::runtime_error("zip: cannot read back");
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer.get());
  return out;
}

std::string bundle_zip(const BundleFiles& files, const ZipOptions& options) {
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back(std::string(MANIFEST_FILE), json::write_compact(files.manifest));
  auto rows = files.members.find(std::string(ROWS_FILE));
  if (rows != files.members.end()) members.emplace_back(rows->first, rows->second);
  // A directory name needs its trailing slash, or zip_bytes adds it as an empty file.
  for (const auto& dir : files.directories) members.emplace_back(dir, "");
  for (const auto& [name, data] : files.members) {
    // The rows file was already placed right after the manifest, so it is skipped here to avoid a
    // second entry.
    if (name != ROWS_FILE) members.emplace_back(name, data);
  }
  return zip_bytes(members, options);
}

}  // namespace vantrel::auditchain
