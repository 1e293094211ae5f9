// The writer of audit evidence: hashed and linked rows, signed checkpoints and anchors, sealed
// archive segments, and the bundle ZIP with its HMAC-signed, Ed25519-attested manifest, in the
// forms the verifier of bundle.h reads (that header documents the members).
//
// A Chain appends rows, each linked to the one before it; an Issue gathers live rows, segments,
// evidence files and an anchor, and build() gives the manifest and members; bundle_zip() packs
// them. Everything here is pure and single-threaded: a caller that shares a Chain locks it.
// Failures of zlib or libzip throw std::runtime_error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/crypto/ed25519.h"
#include "vantrel/json/value.h"

namespace vantrel::auditchain {

// A hashed row {id, ts, action, actor, detail, prev_hash, row_hash}.
[[nodiscard]] json::Value make_row(std::int64_t id, const std::string& prev_hash,
                                   json::Value detail, const std::string& action, json::Value actor,
                                   const std::string& ts);
// Recomputes row_hash from the row's content and prev_hash.
void rehash(json::Value& row);
// The anchor of a checkpoint row {id, row_hash, at, key_id, sig}, signed with `key`.
[[nodiscard]] json::Value make_anchor(const json::Value& checkpoint_row, const std::string& key,
                                      const std::string& at);

// Appends rows to one chain. The head follows the last row of rows(), so a caller that edits
// the rows it holds keeps the chain's link in step.
class Chain {
 public:
  explicit Chain(std::string key, std::int64_t first_id = 1);
  // Appends a row and returns a copy of it.
  json::Value row(json::Value detail, const std::string& action, json::Value actor,
                  const std::string& ts);
  // Appends a checkpoint over the current head, signed with the chain's key, dated `at`.
  json::Value checkpoint(const std::string& at, const std::string& ts);
  json::Array& rows() { return rows_; }
  const json::Array& rows() const { return rows_; }
  const std::string& key() const { return key_; }
  std::int64_t next_id() const { return next_id_; }

 private:
  json::Value append(json::Value row);
  std::string key_;
  std::int64_t next_id_;
  std::string head_;
  json::Array rows_;
};

struct SegmentPlan {
  json::Array rows;
  bool intact = true;
  bool include_file = true;  // false: listed as missing and not carried
  std::string member;        // member name; default "archive/seg-{first}-{last}.jsonl.gz"
};

struct BundleFiles {
  json::Value manifest;
  std::map<std::string, std::string> members;  // every member but manifest.json
  std::vector<std::string> directories;        // extra directory entries ("evidence/")
};

struct Issue {
  std::string key;  // the HMAC evidence key; never written into the bundle
  json::Array live;
  std::vector<SegmentPlan> segments;
  std::map<std::string, std::string> evidence;
  std::optional<json::Value> anchor;
  bool sign = true;
  std::optional<crypto::Ed25519Signer> attest_with;
  std::string kid = "audit-1";
  std::string created_at;
  std::string generator = "vantrel 9.4.1";
  std::int64_t retention_days = 400;

  [[nodiscard]] BundleFiles build() const;
};

// The audit.jsonl text of rows (one canonical chain_row per line).
[[nodiscard]] std::string rows_text(const json::Array& rows);
// Sets key_id and the HMAC signature over the manifest without signature.
void sign_manifest(json::Value& manifest, const std::string& key);
// Sets the Ed25519 attestation over the manifest without signature and attestation.
void attest(json::Value& manifest, const crypto::Ed25519Signer& key,
            const std::string& kid = "audit-1");
// A published key entry {fingerprint, kid, status: "active"} with `extra` members after them.
[[nodiscard]] json::Value published_key(const crypto::Ed25519Signer& key, const std::string& kid,
                                        json::Object extra = {});

struct ZipOptions {
  bool store = false;  // members stored instead of deflated
};
// The bytes of a ZIP holding `members` in order; a name ending in "/" is a directory entry.
[[nodiscard]] std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members,
                                    const ZipOptions& options = {});
// The bundle as ZIP bytes: manifest.json (compact JSON) first, then audit.jsonl, the extra
// directories and the other members.
[[nodiscard]] std::string bundle_zip(const BundleFiles& files, const ZipOptions& options = {});

}  // namespace vantrel::auditchain
